/*
 * Drives one module instance from creation to Close through its record. The constructor attaches
 * the record to the callback router, open sends the settings and fills pins_, run alternates
 * process and sendStatus, and close detaches the record and sets record_ to null. Calls from the
 * module arrive in answer, which reads the same clock_ and pins_ and may set asleep_. Methods that
 * go through record_ need created() to be true, so none of them may follow close.
 */
#include "ModuleHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

bool isCounted(const PinProperties& entry) {
    return (entry.flags & PinFlagNotCounted) == 0 || (entry.flags & PinFlagCounted) != 0;
}

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

ModuleHost::Maker libraryMaker(const ModuleLibrary& library) {
    MakeModuleFunction make = library.makeModule();
    if (make == nullptr) throw std::invalid_argument(library.path() + " has no makeModule");
    return [make](HostCallback callback, void* hostHandle) {
        return make(0, 1, callback, hostHandle);
    };
}

}  // namespace

ModuleHost::ModuleHost(const ModuleLibrary& library, Options options)
    : ModuleHost(libraryMaker(library), options, library.path()) {}

ModuleHost::ModuleHost(Maker maker, Options options, const std::string& source)
    : HostedModule(options) {
    record_ =
        maker(options_.withCallback ? callback_router::callback() : nullptr, options_.hostHandle);
    if (record_ == nullptr) return;
    callback_router::attach(record_, this);
    const char* missing = record_->dispatch == nullptr  ? "dispatch"
                          : record_->process == nullptr ? "process"
                          : record_->event == nullptr   ? "event"
                                                        : nullptr;
    if (missing == nullptr) return;
    // No destructor runs for a constructor that throws, so the instance is closed and detached by
    // hand. Close can be sent only if the dispatch entry itself is present.
    if (record_->dispatch != nullptr) dispatch(DispatchOpcode::Close);
    callback_router::detach(record_, this);
    record_ = nullptr;
    throw NullEntryError(source, missing);
}

ModuleHost::~ModuleHost() {
    if (record_ != nullptr) close();
}

intptr_t ModuleHost::dispatch(DispatchOpcode opcode, int32_t index, int32_t value, void* pointer,
                              float floatValue) {
    return record_->dispatch(record_, static_cast<int32_t>(opcode), index, value, pointer,
                             floatValue);
}

void ModuleHost::open() {
    dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, options_.sampleRate);
    dispatch(DispatchOpcode::SetBlockSize, 0, options_.blockSize);
    listPins();
    // Open comes last, so that the module already has its rate, its block size and its pin
    // variables when it starts.
    dispatch(DispatchOpcode::Open);
}

intptr_t ModuleHost::close() {
    const intptr_t result = dispatch(DispatchOpcode::Close);
    callback_router::detach(record_, this);
    record_ = nullptr;
    return result;
}

void ModuleHost::listPins() {
    pins_.clear();
    PinProperties entry;
    for (int32_t position = 0;; ++position) {
        // Without this, a field the module leaves unset would keep the previous pin's value.
        std::memset(&entry, 0, sizeof entry);
        if (dispatch(DispatchOpcode::GetPinProperties, position, 0, &entry) == 0) break;
        // A skipped entry still uses up a position, so list position and index in pins_ can
        // differ: if position 1 is skipped, position 2 becomes index 1.
        if (!isCounted(entry)) continue;
        HostPin pin;
        pin.listPosition = position;
        pin.name = textOrEmpty(entry.name);
        pin.direction = static_cast<PinDirection>(entry.direction);
        pin.datatype = entry.datatype;
        pin.defaultValue = textOrEmpty(entry.defaultValue);
        pin.metadata = textOrEmpty(entry.metadata);
        pin.flags = entry.flags;
        pin.variable = entry.variable;
        pins_.push_back(std::move(pin));
    }
    const int32_t listed = static_cast<int32_t>(pins_.size());
    const int32_t wanted = options_.hostPinCount < 0 ? listed : options_.hostPinCount;
    if (wanted > listed && listed > 0 && (pins_.back().flags & PinFlagRepeatLast) != 0) {
        while (static_cast<int32_t>(pins_.size()) < wanted) {
            HostPin copy = pins_.back();
            // The variable belongs to the listed pin, and a copy that kept it would replace that
            // pin's address with its own below. The module can reach a copy's block through
            // GetPinBuffer.
            copy.listPosition = -1;
            copy.variable = nullptr;
            pins_.push_back(std::move(copy));
        }
    }

    // Addresses are handed out after the list is complete, since a growing vector may move short
    // strings. From here on the module may hold these addresses, so pins_ and the blocks must not
    // be resized.
    for (HostPin& pin : pins_) {
        switch (static_cast<PinDatatype>(pin.datatype)) {
            case PinDatatype::Audio:
                pin.block = defaultBlock(pin.defaultValue);
                if (pin.variable != nullptr) *static_cast<float**>(pin.variable) = pin.block.data();
                break;
            case PinDatatype::Enumeration:
                pin.choice = static_cast<int16_t>(std::atoi(pin.defaultValue.c_str()));
                if (pin.variable != nullptr) *static_cast<int16_t*>(pin.variable) = pin.choice;
                break;
            case PinDatatype::Text:
                pin.text = pin.defaultValue;
                pin.textAddress = pin.text.c_str();
                if (pin.variable != nullptr) {
                    *static_cast<const char**>(pin.variable) = pin.textAddress;
                }
                break;
        }
    }
}

// An index of -1 from findPin throws std::out_of_range here. The new value is stored without an
// event; sendStatus is the separate step that tells the module.
void ModuleHost::setChoice(int32_t index, int16_t choice) {
    HostPin& target = pin(index);
    target.choice = choice;
    if (target.variable != nullptr) *static_cast<int16_t*>(target.variable) = choice;
}

void ModuleHost::setText(int32_t index, const std::string& text) {
    HostPin& target = pin(index);
    target.text = text;
    // Assigning can move the characters, so the address is taken again and the module's pointer
    // renewed.
    target.textAddress = target.text.c_str();
    if (target.variable != nullptr)
        *static_cast<const char**>(target.variable) = target.textAddress;
}

void ModuleHost::sendStatus(int32_t index, PinStatus status) {
    HostEvent event{clock_, static_cast<int32_t>(HostEventType::PinStatusChange),
                    static_cast<int32_t>(status), 0, index};
    asleep_ = false;
    record_->event(record_->instance, &event);
}

void ModuleHost::process(int32_t start, int32_t count) {
    if (count > 0 && start + count > options_.blockSize) {
        throw std::out_of_range("process beyond the host's block");
    }
    // The module may install another function at any time, a null one too: that one is
    // not called.
    const ProcessFunction function = record_->process;
    if (function != nullptr && !(options_.honourSleep && asleep_)) {
        function(record_->instance, start, count);
    }
    // The clock also moves on when the module is asleep or has no function, so later events still
    // carry the position reached.
    clock_ += static_cast<uint32_t>(std::max(count, 0));
}

void ModuleHost::run(int32_t count, const std::vector<TimedStatus>& events) {
    std::vector<TimedStatus> ordered = events;
    // A stable sort keeps events with equal offsets in the order the caller gave.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const TimedStatus& a, const TimedStatus& b) { return a.offset < b.offset; });
    int32_t done = 0;
    for (const TimedStatus& event : ordered) {
        // For 100 samples, an offset of -5 becomes 0 and one of 200 becomes 100, which is after
        // the last sample. count must not be negative, as clamp needs ordered bounds.
        const int32_t at = std::clamp(event.offset, 0, count);
        if (at > done) {
            process(done, at - done);
            done = at;
        }
        sendStatus(event.pin, event.status);
    }
    if (count > done) process(done, count - done);
}

intptr_t ModuleHost::answer(const HostCall& call) {
    // Recorded before the switch, so opcodes that are merely answered with 0 appear in calls()
    // too.
    calls_.push_back(call);
    switch (static_cast<HostOpcode>(call.opcode)) {
        case HostOpcode::GetSampleClock:
            return static_cast<intptr_t>(clock_);
        case HostOpcode::GetPinBuffer:
            if (call.index < 0 || call.index >= static_cast<int32_t>(pins_.size())) return 0;
            return reinterpret_cast<intptr_t>(pins_[call.index].block.data());
        case HostOpcode::GetPinCount:
            return options_.hostPinCount >= 0 ? options_.hostPinCount
                                              : static_cast<intptr_t>(pins_.size());
        case HostOpcode::Sleep:
            // The flag takes effect at the next process call; one already running goes on to its
            // end.
            asleep_ = true;
            return 0;
        case HostOpcode::ResolveFileName: {
            if (call.index < 0 || call.index >= static_cast<int32_t>(pins_.size())) return 0;
            if (call.pointer == 0 || call.value <= 0) return 0;
            char* buffer = reinterpret_cast<char*>(call.pointer);
            if (resolveFileName) {
                resolveFileName(call.index, buffer, call.value);
                return 0;
            }
            const std::string& path = pins_[call.index].text;
            // Strictly less leaves room for the terminator; a longer path becomes empty instead of
            // being cut.
            const bool fits = path.size() < static_cast<size_t>(call.value);
            std::memcpy(buffer, path.data(), fits ? path.size() : 0);
            buffer[fits ? path.size() : 0] = '\0';
            return 0;
        }
        case HostOpcode::SendPinStatus:
        case HostOpcode::ProcessFunctionChanged:
            return 0;
    }
    return 0;
}

/*
 * Connects the shared ModuleInstance logic to records of the module frame. The constructor makes
 * the record and hands it to admit; after that the private overrides carry calls to the module,
 * and reply answers the calls that the module makes back. Both directions share asleep_: a Sleep
 * request sets it, callProcess skips the module while it is set and honourSleep is on, and deliver
 * clears it.
 */
#include "ModuleFrameHost.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace audio_modules {

// callDispatch passes opcode numbers on unchanged, so the shared numbers have to equal this
// frame's. A mismatch stops the build instead of sending the module another opcode.
static_assert(static_cast<int32_t>(DispatchOpcode::Open) ==
              static_cast<int32_t>(InstanceOpcode::Open));
static_assert(static_cast<int32_t>(DispatchOpcode::Close) ==
              static_cast<int32_t>(InstanceOpcode::Close));
static_assert(static_cast<int32_t>(DispatchOpcode::SetSampleRate) ==
              static_cast<int32_t>(InstanceOpcode::SetSampleRate));
static_assert(static_cast<int32_t>(DispatchOpcode::SetBlockSize) ==
              static_cast<int32_t>(InstanceOpcode::SetBlockSize));
static_assert(static_cast<int32_t>(DispatchOpcode::GetPinProperties) ==
              static_cast<int32_t>(InstanceOpcode::GetPinProperties));

namespace {

PinKind kindOf(int32_t datatype) {
    switch (static_cast<PinDatatype>(datatype)) {
        case PinDatatype::Audio:
            return PinKind::Audio;
        case PinDatatype::Enumeration:
            return PinKind::Choice;
        case PinDatatype::Text:
            return PinKind::Text;
        default:
            return PinKind::Other;
    }
}

// A pin is left out only when PinFlagNotCounted is set and PinFlagCounted is not; with both set it
// counts.
bool isCounted(const PinProperties& entry) {
    return (entry.flags & PinFlagNotCounted) == 0 || (entry.flags & PinFlagCounted) != 0;
}

ModuleFrameHost::Maker libraryMaker(const ModuleLibrary& library) {
    MakeModuleFunction make = library.makeModule();
    if (make == nullptr) throw std::invalid_argument(library.path() + " has no makeModule");
    return [make](HostCallback callback, void* hostHandle) {
        return make(0, 1, callback, hostHandle);
    };
}

}  // namespace

ModuleFrameHost::ModuleFrameHost(const ModuleLibrary& library, HostOptions options)
    : ModuleFrameHost(libraryMaker(library), options, library.path()) {}

ModuleFrameHost::ModuleFrameHost(Maker maker, HostOptions options, const std::string& source)
    : ModuleInstance(ModuleFrame::Module, options) {
    // This call sits here because overrides such as nullEntry cannot be reached through virtual
    // calls while the base constructor is still running.
    admit(maker(callback(), options_.hostHandle), source);
}

ModuleFrameHost::~ModuleFrameHost() {
    // Close has to be sent from this destructor: once the base destructor runs, callDispatch of
    // this class can no longer be reached.
    if (created()) close();
}

const char* ModuleFrameHost::nullEntry() const {
    return record()->dispatch == nullptr  ? "dispatch"
           : record()->process == nullptr ? "process"
           : record()->event == nullptr   ? "event"
                                          : nullptr;
}

intptr_t ModuleFrameHost::callDispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                       float floatValue) {
    return record()->dispatch(record(), opcode, index, value, pointer, floatValue);
}

void ModuleFrameHost::callProcess(int32_t start, int32_t count) {
    // The module may install another function at any time, a null one too: that one is
    // not called.
    const ProcessFunction function = record()->process;
    if (function != nullptr && !(options_.honourSleep && asleep_)) {
        function(record()->instance, start, count);
    }
}

void ModuleFrameHost::deliver(const HostEvent& event) {
    // Cleared before the call, so a Sleep request made while the module handles the event stays in
    // force.
    asleep_ = false;
    record()->event(record()->instance, &event);
}

// False means the module's list has ended and leaves pin and counted as they were. True with
// counted false means the entry exists but is not a counted pin.
bool ModuleFrameHost::describePin(int32_t position, HostPin& pin, bool& counted) {
    PinProperties entry;
    if (!readPinEntry(position, entry)) return false;
    counted = isCounted(entry);
    pin = listedPin(entry, kindOf(entry.datatype), entry.metadata, entry.flags);
    return true;
}

// With 3 listed pins, a hostPinCount of 5 and the repeat flag on the last pin, two copies are
// added at indexes 3 and 4. A smaller count removes nothing.
void ModuleFrameHost::completePins() {
    const int32_t listed = static_cast<int32_t>(pins_.size());
    const int32_t wanted = options_.hostPinCount < 0 ? listed : options_.hostPinCount;
    if (wanted > listed && listed > 0 && (pins_.back().flags & PinFlagRepeatLast) != 0) {
        while (static_cast<int32_t>(pins_.size()) < wanted) {
            HostPin copy = pins_.back();
            copy.listPosition = -1;
            copy.variable = nullptr;
            pins_.push_back(std::move(copy));
        }
    }
    // Text addresses are taken after the list has its final size, because growing pins_ can move a
    // short string's characters.
    for (HostPin& pin : pins_) {
        if (pin.kind == PinKind::Choice) {
            pin.choice = static_cast<int16_t>(std::atoi(pin.defaultValue.c_str()));
        } else if (pin.kind == PinKind::Text) {
            pin.text = pin.defaultValue;
            pin.textAddress = pin.text.c_str();
        }
        publish(pin);
    }
}

void ModuleFrameHost::publish(HostPin& pin) {
    if (pin.variable == nullptr) return;
    if (pin.kind == PinKind::Choice) {
        *static_cast<int16_t*>(pin.variable) = pin.choice;
    } else if (pin.kind == PinKind::Text) {
        *static_cast<const char**>(pin.variable) = pin.textAddress;
    }
}

HostEvent ModuleFrameHost::statusEvent(int32_t index, PinStatus status) const {
    return {clock_, static_cast<int32_t>(HostEventType::PinStatusChange),
            static_cast<int32_t>(status), 0, index};
}

// Expects offsets in rising order and no greater than count. For 100 samples with events at 30, 30
// and 80 it processes 0 to 29, sends two changes, processes 30 to 79, sends the third and
// processes 80 to 99.
void ModuleFrameHost::runOrdered(int32_t count, const std::vector<TimedStatus>& events) {
    int32_t done = 0;
    for (const TimedStatus& event : events) {
        if (event.offset > done) {
            process(done, event.offset - done);
            done = event.offset;
        }
        sendStatus(event.pin, event.status);
    }
    if (count > done) process(done, count - done);
}

intptr_t ModuleFrameHost::reply(const HostCall& call) {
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
            // One byte is kept for the terminator: with a size of 8, 7 characters fit and 8 give
            // an empty path rather than a cut one, which could name another file.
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

}  // namespace audio_modules

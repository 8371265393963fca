/*
 * Hosts one event-list module from creation to close, with record_ non-null for as long as the
 * module is alive; dispatch and process need it so. After construction, open configures the module
 * and lists its pins, and run queues status events and then processes one block. Event times count
 * samples on clock_, which process advances and the module can ask for through answer.
 */
#include "EventModuleHost.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

EventModuleHost::Maker libraryMaker(const ModuleLibrary& library) {
    auto entry =
        reinterpret_cast<EventModuleRecord*(MODULE_CALL*)(HostCallback)>(library.symbol("main"));
    if (entry == nullptr) throw std::invalid_argument(library.path() + " has no main");
    return [entry](HostCallback callback) { return entry(callback); };
}

}  // namespace

EventModuleHost::EventModuleHost(const ModuleLibrary& library, HostOptions options)
    : EventModuleHost(libraryMaker(library), options, library.path()) {}

EventModuleHost::EventModuleHost(Maker maker, HostOptions options, const std::string& source)
    : HostedModule(options) {
    record_ = maker(options_.withCallback ? callback_router::callback() : nullptr);
    if (record_ == nullptr) return;
    // The route is keyed by the record's address, which is known only once the maker returns, so a
    // callback made during creation does not reach this host.
    callback_router::attach(record_, this);
    const char* missing = record_->dispatch == nullptr  ? "dispatch"
                          : record_->process == nullptr ? "process"
                                                        : nullptr;
    if (missing == nullptr) return;
    // The destructor will not run after the throw below, so the module is closed here, provided it
    // has a dispatch entry to close it with.
    if (record_->dispatch != nullptr) dispatch(EventOpcode::Close);
    callback_router::detach(record_, this);
    record_ = nullptr;
    throw NullEntryError(source, missing);
}

EventModuleHost::~EventModuleHost() {
    // An earlier call to close has already cleared record_, so the module is not closed twice.
    if (record_ != nullptr) close();
}

int32_t EventModuleHost::dispatch(EventOpcode opcode, int32_t index, int32_t value, void* pointer,
                                  float floatValue) {
    return record_->dispatch(record_, static_cast<int32_t>(opcode), index, value, pointer,
                             floatValue);
}

void EventModuleHost::open() {
    dispatch(EventOpcode::SetSampleRate, 0, 0, nullptr, options_.sampleRate);
    dispatch(EventOpcode::SetBlockSize, 0, options_.blockSize);
    // Listed before Open, so that the module's audio variables already point at their blocks when
    // it opens.
    listPins();
    dispatch(EventOpcode::Open);
}

intptr_t EventModuleHost::close() {
    const intptr_t result = dispatch(EventOpcode::Close);
    // The route stays up during Close so that callbacks from it are still answered. The record may
    // be freed by now, and its address serves only as a key.
    callback_router::detach(record_, this);
    record_ = nullptr;
    return result;
}

void EventModuleHost::listPins() {
    pins_.clear();
    EventPinProperties entry;
    for (int32_t position = 0;; ++position) {
        // Cleared for each position, so a field the module leaves unset reads as zero or null and
        // not as the previous pin's value.
        std::memset(&entry, 0, sizeof entry);
        if (dispatch(EventOpcode::GetPinProperties, position, 0, &entry) == 0) break;
        HostPin pin;
        pin.listPosition = position;
        pin.name = textOrEmpty(entry.name);
        pin.direction = static_cast<PinDirection>(entry.direction);
        pin.datatype = entry.datatype;
        pin.defaultValue = textOrEmpty(entry.defaultValue);
        pin.metadata = textOrEmpty(entry.extra);
        pin.variable = entry.variable;
        if (pin.datatype == static_cast<int32_t>(EventPinDatatype::Audio)) {
            pin.block = defaultBlock(pin.defaultValue);
        }
        pins_.push_back(std::move(pin));
    }
    // A second pass, because the pins may move while the vector grows; the addresses are written
    // once the list is final. Pins without a block or a variable are passed over.
    for (HostPin& pin : pins_) {
        if (!pin.block.empty() && pin.variable != nullptr) {
            *static_cast<float**>(pin.variable) = pin.block.data();
        }
    }
}

void EventModuleHost::setChoice(int32_t index, int16_t choice) { pin(index).choice = choice; }

void EventModuleHost::setText(int32_t index, const std::string& text) {
    HostPin& target = pin(index);
    target.text = text;
    // Taken again after each assignment, since the string may have moved its characters.
    target.textAddress = target.text.c_str();
}

HostEvent EventModuleHost::statusEvent(uint32_t time, int32_t index, PinStatus status) const {
    return {time, static_cast<int32_t>(EventType::PinStatusChange), static_cast<int32_t>(status),
            pins_.at(index).choice, index};
}

void EventModuleHost::sendStatus(int32_t index, PinStatus status) {
    queueEvent(statusEvent(clock_, index, status));
}

void EventModuleHost::queueEvent(const HostEvent& event) {
    HostEvent copy = event;
    dispatch(EventOpcode::QueueEvent, 0, 0, &copy);
}

void EventModuleHost::process(int32_t start, int32_t count) {
    record_->process(record_, start, count);
    // Advanced after the call, so a module asking for the clock while it processes gets the
    // block's start: with 256 samples at clock 512, it reads 512 during the call and 768
    // afterwards.
    clock_ += static_cast<uint32_t>(count);
}

void EventModuleHost::run(int32_t count, const std::vector<TimedStatus>& events) {
    // Checked before anything is queued, so a refused run leaves no events behind for the next
    // one. A count of 0 is accepted.
    if (count < 0 || count > options_.blockSize) {
        throw std::out_of_range("run beyond the host's block");
    }
    for (const TimedStatus& event : events) {
        queueEvent(
            statusEvent(clock_ + static_cast<uint32_t>(event.offset), event.pin, event.status));
    }
    process(0, count);
}

intptr_t EventModuleHost::answer(const HostCall& call) {
    // Recorded before the opcode is looked at, so calls that are merely answered with 0 are kept
    // too.
    calls_.push_back(call);
    if (call.opcode == static_cast<int32_t>(EventHostOpcode::GetSampleClock)) {
        return static_cast<intptr_t>(clock_);
    }
    return 0;  // SendPinStatus and the pin value are only recorded
}

/*
 * Drives an event-list module through the two entries of its record, dispatch and process, by
 * overriding the hooks of ModuleInstance. The constructor obtains the record from a maker and
 * passes it to admit. Pin changes become events stamped on the sample clock and are queued through
 * the dispatch entry ahead of the process call they belong to. The module can read the same clock
 * through the host callback, which reply answers.
 */
#include "EventFrameHost.h"

#include <stdexcept>

namespace audio_modules {

// callDispatch passes opcode numbers on untranslated, so the opcodes both enums share must have
// equal values, or the module would take one request for another.
static_assert(static_cast<int32_t>(EventOpcode::Open) ==
              static_cast<int32_t>(InstanceOpcode::Open));
static_assert(static_cast<int32_t>(EventOpcode::Close) ==
              static_cast<int32_t>(InstanceOpcode::Close));
static_assert(static_cast<int32_t>(EventOpcode::SetSampleRate) ==
              static_cast<int32_t>(InstanceOpcode::SetSampleRate));
static_assert(static_cast<int32_t>(EventOpcode::SetBlockSize) ==
              static_cast<int32_t>(InstanceOpcode::SetBlockSize));
static_assert(static_cast<int32_t>(EventOpcode::GetPinProperties) ==
              static_cast<int32_t>(InstanceOpcode::GetPinProperties));
// HostCall::isStatusSend reads either frame's callbacks.
static_assert(static_cast<int32_t>(EventHostOpcode::SendPinStatus) ==
              static_cast<int32_t>(HostOpcode::SendPinStatus));

namespace {

EventFrameHost::Maker libraryMaker(const ModuleLibrary& library) {
    auto entry =
        reinterpret_cast<EventModuleRecord*(MODULE_CALL*)(HostCallback)>(library.eventMain());
    if (entry == nullptr) throw std::invalid_argument(library.path() + " has no main");
    // The lambda holds only the entry's address, not the library, so the library must stay loaded
    // for as long as the maker or its instances are used.
    return [entry](HostCallback callback) { return entry(callback); };
}

}  // namespace

EventFrameHost::EventFrameHost(const ModuleLibrary& library, HostOptions options)
    : EventFrameHost(libraryMaker(library), options, library.path()) {}

EventFrameHost::EventFrameHost(Maker maker, HostOptions options, const std::string& source)
    : ModuleInstance(ModuleFrame::EventList, options) {
    // Done in this body because virtual calls reach this class's overrides only after the base has
    // been constructed.
    admit(maker(callback()), source);
}

EventFrameHost::~EventFrameHost() {
    // Closing cannot wait for the base destructor, since callDispatch is no longer reachable
    // there.
    if (created()) close();
}

const char* EventFrameHost::nullEntry() const {
    // Dispatch is tested first, so it is the one named when both are null; a null answer means
    // both entries are present.
    return record()->dispatch == nullptr  ? "dispatch"
           : record()->process == nullptr ? "process"
                                          : nullptr;
}

intptr_t EventFrameHost::callDispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                      float floatValue) {
    return record()->dispatch(record(), opcode, index, value, pointer, floatValue);
}

void EventFrameHost::callProcess(int32_t start, int32_t count) {
    record()->process(record(), start, count);
}

void EventFrameHost::deliver(const HostEvent& event) {
    // The opcode takes a mutable pointer, so the module gets a copy that lasts only for this call
    // and the caller's event stays unchanged.
    HostEvent copy = event;
    dispatch(EventOpcode::QueueEvent, 0, 0, &copy);
}

void EventFrameHost::queueChange(int32_t index, PinStatus status, int32_t value, uint32_t time) {
    // The fields are filled by position, with the pin's index last although it is the first
    // argument.
    deliver({time, static_cast<int32_t>(EventType::PinStatusChange), static_cast<int32_t>(status),
             value, index});
}

bool EventFrameHost::describePin(int32_t position, HostPin& pin, bool&) {
    EventPinProperties entry;
    if (!readPinEntry(position, entry)) return false;
    // This frame's pins carry no flags, and the host keeps a value only for its Audio pins.
    const PinKind kind = entry.datatype == static_cast<int32_t>(EventPinDatatype::Audio)
                             ? PinKind::Audio
                             : PinKind::Other;
    pin = listedPin(entry, kind, entry.extra, 0);
    return true;
}

HostEvent EventFrameHost::statusEvent(int32_t index, PinStatus status) const {
    return {clock_, static_cast<int32_t>(EventType::PinStatusChange), static_cast<int32_t>(status),
            pins_.at(index).choice, index};
}

void EventFrameHost::runOrdered(int32_t count, const std::vector<TimedStatus>& events) {
    for (const TimedStatus& event : events) {
        HostEvent queued = statusEvent(event.pin, event.status);
        // Turns an offset within the call into clock time: at clock 1000, an offset of 64 gives
        // 1064. All events are queued before process starts, as it splits the call at their times.
        queued.time += static_cast<uint32_t>(event.offset);
        deliver(queued);
    }
    process(0, count);
}

intptr_t EventFrameHost::reply(const HostCall& call) {
    if (call.opcode == static_cast<int32_t>(EventHostOpcode::GetSampleClock)) {
        return static_cast<intptr_t>(clock_);
    }
    return 0;  // SendPinStatus and the pin value are only recorded
}

}  // namespace audio_modules

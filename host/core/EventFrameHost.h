#pragma once

#include <functional>
#include <string>
#include <vector>

#include "EventRecords.h"
#include "ModuleInstance.h"
#include "ModuleLibrary.h"

namespace audio_modules {

// Hosts one instance of an event-list library: creates it through `main`, queues events with
// their times and calls its process entry, which splits every call at the queued times
// itself.
class EventFrameHost final : public ModuleInstance {
public:
    using Maker = std::function<EventModuleRecord*(HostCallback callback)>;

    EventFrameHost(const ModuleLibrary& library, HostOptions options);
    // `source` names the module in errors. A record with a null dispatch or process entry is
    // closed where it can be and refused with NullEntryError.
    EventFrameHost(Maker maker, HostOptions options, const std::string& source = "the module");
    ~EventFrameHost() override;

    EventModuleRecord* record() const { return static_cast<EventModuleRecord*>(recordAddress()); }

    // Queued through QueueEvent as it stands.
    void deliver(const HostEvent& event) override;
    // A pin change stamped `time` on the sample clock, queued as it stands: inside the next
    // call, past it, at a time already queued, or before an earlier-queued later one. `value`
    // is the word the frame stores or hands back for the pin's datatype (a choice's position,
    // a byte's truth, an integer).
    void queueChange(int32_t index, PinStatus status, int32_t value, uint32_t time);
    size_t pinRecordSize() const override { return sizeof(EventPinProperties); }
    bool asleep() const override { return false; }

private:
    const char* nullEntry() const override;
    intptr_t callDispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                          float floatValue) override;
    void callProcess(int32_t start, int32_t count) override;
    bool describePin(int32_t position, HostPin& pin, bool& counted) override;
    void completePins() override {}
    void publish(HostPin&) override {}  // the value travels in the next status event
    // Carries the pin's choice as its value.
    HostEvent statusEvent(int32_t index, PinStatus status) const override;
    void runOrdered(int32_t count, const std::vector<TimedStatus>& events) override;
    intptr_t reply(const HostCall& call) override;
};

}  // namespace audio_modules

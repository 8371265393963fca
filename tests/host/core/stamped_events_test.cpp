// The host core's stamped pin changes for the event-list frame, over a probe: a record with no
// frame behind it, which keeps every event the host queues.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EventFrameHost.h"

namespace audio_modules {
namespace {

struct EventProbe {
    EventModuleRecord record{};
    std::vector<HostEvent> queued;

    EventProbe() {
        record.magic = EventModuleMagic;
        record.instance = this;
        record.one = 1;
        record.dispatch = dispatch;
        record.process = [](EventModuleRecord*, int32_t, int32_t) {};
    }

    static int32_t MODULE_CALL dispatch(EventModuleRecord* record, int32_t opcode, int32_t, int32_t,
                                        void* pointer, float) {
        auto& probe = *static_cast<EventProbe*>(record->instance);
        if (opcode == static_cast<int32_t>(EventOpcode::QueueEvent)) {
            probe.queued.push_back(*static_cast<const HostEvent*>(pointer));
        }
        return opcode == static_cast<int32_t>(EventOpcode::Close) ? 1 : 0;
    }
};

TEST(StampedEvents, AreQueuedAsGivenWithTheirTimesAndValues) {
    EventProbe probe;
    EventFrameHost host([&](HostCallback) { return &probe.record; }, HostOptions{});
    host.setClock(5000);
    // Past the call, inside it, at an equal time, and before the clock: each as it stands.
    host.queueChange(3, PinStatus::Changed, 0x12345, 5300);
    host.queueChange(1, PinStatus::Streaming, -7, 5100);
    host.queueChange(2, PinStatus::Static, 256, 5100);
    host.queueChange(0, PinStatus::Static, 0, 4990);
    const struct {
        uint32_t time;
        int32_t status, value, pin;
    } expected[] = {{5300, 1, 0x12345, 3}, {5100, 2, -7, 1}, {5100, 0, 256, 2}, {4990, 0, 0, 0}};
    ASSERT_EQ(probe.queued.size(), std::size(expected));
    for (size_t i = 0; i < probe.queued.size(); ++i) {
        SCOPED_TRACE(i);
        const HostEvent& event = probe.queued[i];
        EXPECT_EQ(event.time, expected[i].time);
        EXPECT_EQ(event.type, static_cast<int32_t>(EventType::PinStatusChange));
        EXPECT_EQ(event.param1, expected[i].status);
        EXPECT_EQ(event.param2, expected[i].value);
        EXPECT_EQ(event.param3, expected[i].pin);
    }
    EXPECT_EQ(host.clock(), 5000u);  // queueing moves no clock
}

}  // namespace
}  // namespace audio_modules

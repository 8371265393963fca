// The host core's own behaviour, over a probe: a module-frame record with no frame behind it,
// which keeps every call the host makes into it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "FrameConformance.h"
#include "ModuleFrameHost.h"

namespace audio_modules {
namespace {

// Stands in for a loaded module so that the host's calls can be checked one by one. The record
// carries the probe's address in `instance`, through which the static entry points find their way
// back to the object. They log each process call and event, and call the host back for pin buffers
// during Open and for sleep after processing. Hosted joins a probe to a ModuleFrameHost and opens
// it, so each test starts with an open host and closes it on leaving.
class Probe {
public:
    explicit Probe(HostCallback callback) : callback_(callback) {
        record_.magic = 1;
        record_.version = 1;
        record_.instance = this;
        record_.dispatch = dispatch;
        record_.process = process;
        record_.event = event;
    }
    ModuleRecord* record() { return &record_; }

    std::vector<std::pair<int32_t, int32_t>> processed;  // start, count
    std::vector<std::pair<uint32_t, intptr_t>> events;   // time, pin
    // Read at the end of each process call, so a test may switch it between runs.
    bool sleepAfterProcess = false;
    intptr_t bufferOfPin1 = 0;       // GetPinBuffer's answers during Open
    intptr_t bufferPastLastPin = 0;  // ... for a pin the host does not hold
    // The host is given the addresses of these two variables and stores its block addresses in
    // them; process writes through `out`, so it must be set by then.
    float* in = nullptr;
    float* out = nullptr;

private:
    static Probe& of(void* instance) { return *static_cast<Probe*>(instance); }

    // "In" and "Out" with variables, "Level" without one.
    static intptr_t MODULE_CALL dispatch(ModuleRecord* record, int32_t opcode, int32_t index,
                                         int32_t, void* pointer, float) {
        Probe& probe = of(record->instance);
        if (opcode == static_cast<int32_t>(InstanceOpcode::GetPinProperties)) {
            // Refusing index 3 is what ends the pin list: the host is expected to hold three pins.
            if (index < 0 || index > 2) return 0;
            auto& entry = *static_cast<PinProperties*>(pointer);
            const char* names[] = {"In", "Out", "Level"};
            // The address of the variable, not its value, so that the host can change where the
            // probe reads or writes later, as supplyBlock does.
            entry.variable = index == 0   ? static_cast<void*>(&probe.in)
                             : index == 1 ? static_cast<void*>(&probe.out)
                                          : nullptr;
            entry.direction = index == 1 ? 1 : 0;
            entry.datatype = static_cast<int32_t>(PinDatatype::Audio);
            entry.name = names[index];
            entry.defaultValue = index == 2 ? "2.5" : "0";
            return 1;
        }
        if (opcode == static_cast<int32_t>(InstanceOpcode::Open)) {
            const auto ask = [&](int32_t pin) {
                return probe.callback_(record, static_cast<int32_t>(HostOpcode::GetPinBuffer), pin,
                                       0, nullptr, 0.0f);
            };
            // Asked inside Open, because the host must be able to answer for its blocks before the
            // module has finished opening.
            probe.bufferOfPin1 = ask(1);
            probe.bufferPastLastPin = ask(3);
        }
        return opcode == static_cast<int32_t>(InstanceOpcode::Close) ? 1 : 0;
    }

    // Each output sample is the start of the call that wrote it.
    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        Probe& probe = of(instance);
        probe.processed.emplace_back(start, count);
        for (int32_t i = start; i < start + count; ++i) probe.out[i] = static_cast<float>(start);
        if (probe.sleepAfterProcess) {
            // Sleep is requested from within the process call, once its samples are written and
            // logged.
            probe.callback_(&probe.record_, static_cast<int32_t>(HostOpcode::Sleep), 0, 0, nullptr,
                            0.0f);
        }
    }

    static void MODULE_CALL event(void* instance, const HostEvent* event) {
        of(instance).events.emplace_back(event->time, event->param3);
    }

    ModuleRecord record_{};
    HostCallback callback_;
};

struct Hosted {
    explicit Hosted(int32_t blockSize = 64) {
        HostOptions options;
        options.blockSize = blockSize;
        host = std::make_unique<ModuleFrameHost>(
            [&](HostCallback callback, void*) {
                // Captured by reference, so the new probe lands in this Hosted's own member; the
                // host gets only a pointer to its record.
                probe = std::make_unique<Probe>(callback);
                return probe->record();
            },
            options, "the probe");
        host->open();
    }
    // Closing calls into the probe, so it comes before either member is destroyed. As `probe` is
    // declared first, it also outlives the host.
    ~Hosted() { host->close(); }
    std::unique_ptr<Probe> probe;
    std::unique_ptr<ModuleFrameHost> host;
};

using Calls = std::vector<std::pair<int32_t, int32_t>>;

TEST(HostCoreProbe, AStretchIsSplitAtItsEventsInOrderOfOffset) {
    Hosted hosted;
    hosted.host->setClock(1000);
    // Out of order, one past the stretch (clamped to its end), two at one offset.
    hosted.host->run(64, {{40, 0, PinStatus::Changed},
                          {10, 2, PinStatus::Changed},
                          {99, 0, PinStatus::Static},
                          {10, 0, PinStatus::Streaming}});
    // The offsets sort to 10, 10, 40 and 64, leaving stretches 0-10, 10-40 and 40-64. The two
    // events at 10 cause one split, and the one at the end adds no empty call.
    EXPECT_EQ(hosted.probe->processed, (Calls{{0, 10}, {10, 30}, {40, 24}}));
    // Each event at the clock of its offset, equal offsets in the order given.
    const std::vector<std::pair<uint32_t, intptr_t>> events = {
        {1010, 2}, {1010, 0}, {1040, 0}, {1064, 0}};
    EXPECT_EQ(hosted.probe->events, events);
    EXPECT_EQ(hosted.host->clock(), 1064u);
    const float* out = hosted.host->block(1);
    // Sample 9 comes from the call that started at 0, sample 10 from the one at 10 and sample 63
    // from the one at 40.
    EXPECT_EQ(out[9], 0.0f);
    EXPECT_EQ(out[10], 10.0f);
    EXPECT_EQ(out[63], 40.0f);
}

TEST(HostCoreProbe, ASleepingModuleIsNotCalledUntilItsNextEvent) {
    Hosted hosted;
    hosted.probe->sleepAfterProcess = true;
    hosted.host->run(64);
    EXPECT_TRUE(hosted.host->asleep());
    hosted.host->run(64);
    hosted.host->run(32);
    // Only the first run reached the module; the other two, 64 and 32 samples, still moved the
    // clock to 64 + 64 + 32 = 160.
    EXPECT_EQ(hosted.probe->processed, (Calls{{0, 64}}));
    EXPECT_EQ(hosted.host->clock(), 160u);  // the clock runs on while it sleeps
    // Cleared before the waking run, or the probe would ask for sleep again and asleep() would be
    // true afterwards.
    hosted.probe->sleepAfterProcess = false;
    hosted.host->run(64, {{16, 0, PinStatus::Changed}});
    EXPECT_FALSE(hosted.host->asleep());
    // The event at 16 wakes the module there, so it gets the remaining 64 - 16 = 48 samples and
    // not the 16 before.
    EXPECT_EQ(hosted.probe->processed, (Calls{{0, 64}, {16, 48}}));
}

TEST(HostCoreProbe, PinBlocksAreTheHostsUnlessTheProgramSuppliesItsOwn) {
    Hosted hosted(16);
    ModuleFrameHost& host = *hosted.host;
    ASSERT_EQ(host.pins().size(), 3u);
    EXPECT_EQ(hosted.probe->in, host.block(0));
    EXPECT_EQ(hosted.probe->out, host.block(1));
    EXPECT_EQ(hosted.probe->bufferOfPin1, reinterpret_cast<intptr_t>(host.block(1)));
    // The probe's default of "2.5" becomes 2.5 / 10 = 0.25, and the last of the 16 samples shows
    // that the block is filled to its end.
    EXPECT_EQ(host.block(2)[15], 0.25f);  // the default in volts, as a stream value

    std::vector<float> own(16, -1.0f);
    // The block must hold a full block size, here 16 samples, and stay alive while the host uses
    // it.
    ASSERT_TRUE(host.supplyBlock(1, own.data()));
    EXPECT_EQ(hosted.probe->out, own.data());
    EXPECT_EQ(host.block(1), own.data());
    host.process(4, 8);
    // process(4, 8) covers samples 4 to 11, so 3 and 12 on either side keep their -1.
    EXPECT_EQ(own[3], -1.0f);
    EXPECT_EQ(own[4], 4.0f);
    EXPECT_EQ(own[12], -1.0f);
    // A pin with no variable keeps the host's block: nothing would read another.
    std::vector<float> unused(16);
    EXPECT_FALSE(host.supplyBlock(2, unused.data()));
    EXPECT_NE(host.block(2), unused.data());
}

TEST(HostCoreProbe, QueriesOutsideThePinsAndTheBlockAreRefused) {
    Hosted hosted(16);
    ModuleFrameHost& host = *hosted.host;
    EXPECT_EQ(hosted.probe->bufferPastLastPin, 0);
    EXPECT_THROW(host.pin(3), std::out_of_range);
    EXPECT_THROW(host.block(-1), std::out_of_range);
    // 10 + 7 = 17 passes the block of 16, though start and count would each fit alone.
    EXPECT_THROW(host.process(10, 7), std::out_of_range);
    EXPECT_THROW(host.run(17), std::out_of_range);
    EXPECT_EQ(host.findPin("Out", PinDirection::Out), 1);
    // A pin is found by name and direction together; the right name with the wrong direction gives
    // -1.
    EXPECT_EQ(host.findPin("Out", PinDirection::In), -1);
    // The refused calls threw before any part of them reached the module.
    EXPECT_TRUE(hosted.probe->processed.empty());
    EXPECT_TRUE(pinListEndsCleanly(host));
}

}  // namespace
}  // namespace audio_modules

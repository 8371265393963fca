// The player at the limits of what a host can do: sessions that last for days, block sizes
// at the ends of their range, and memory that runs out.
#include <limits>

#include "PlayerFixture.h"
#include "PlayerModule.h"
#include "ProjectModule.h"
#include "TestHeap.h"

namespace audio_modules {

struct PlayerProbe {
    static int32_t& idleCount(ModuleFrameHost& host) {
        return static_cast<PlayerModule*>(host.record()->instance)->engine_.idleCount_;
    }
};

namespace player {
namespace {

constexpr int32_t Top = std::numeric_limits<int32_t>::max();

ModuleRecord* makeInProcess(HostCallback callback, void* hostHandle) {
    return createModule<PlayerModule>(0, 1, callback, hostHandle);
}

bool slept(const ModuleFrameHost& host) {
    for (const HostCall& call : host.calls()) {
        if (call.opcode == wireCode(HostOpcode::Sleep)) return true;
    }
    return false;
}

// Play that goes on outside the file (no file, "Repeat" on, the gate streaming) counts
// silence for as long as it lasts; the count stops at its top instead of wrapping, so the
// player still settles when its inputs do.
TEST(PlayerLimits, SilenceCountStopsAtItsTop) {
    HostOptions options;
    options.honourSleep = false;
    ModuleFrameHost host(makeInProcess, options);
    host.open();
    host.setChoice(Repeat, 1);
    host.sendStatus(Gate, PinStatus::Streaming);
    host.fill(Gate, 1.0f);
    PlayerProbe::idleCount(host) = Top - 100;
    host.process(0, 1024);
    EXPECT_EQ(PlayerProbe::idleCount(host), Top);

    host.clearCalls();
    host.sendStatus(Gate, PinStatus::Static);  // processIdle: the count is far past the bound
    host.process(0, 1);
    EXPECT_TRUE(slept(host));
}

// processIdle settles after blockSize + 1000 silent samples, for the largest block size too.
TEST_F(WavePlayerTest, LargestBlockSizeDoesNotSettleEarly) {
    HostOptions options;
    options.honourSleep = false;
    auto host = openHost(options);
    host->dispatch(DispatchOpcode::SetBlockSize, 0, Top);
    host->sendStatus(Gate, PinStatus::Static);
    for (int block = 0; block < 8; ++block) host->process(0, host->blockSize());
    EXPECT_FALSE(slept(*host));
}

// An allocation that fails leaves a player that plays silence and closes cleanly. Here the
// instance is built from the module's code in this program, so that the failures reach it on
// every platform; on Linux the built library allocates through this program's heap as well.
TEST(PlayerLimits, FailedAllocationsLeaveASilentPlayer) {
    const std::string path = writeTrack("allocation.wav", makeTrack(4000));
    std::vector<std::pair<std::string, ModuleFrameHost::Maker>> makers{
        {"in process", makeInProcess}};
    const auto library = openProjectModule("wave_player");
#if !defined(_WIN32)
    makers.emplace_back("library", [&](HostCallback callback, void* hostHandle) {
        return library->makeModule()(0, 1, callback, hostHandle);
    });
#endif
    struct Case {
        const char* what;
        bool duringOpen;  // else during the file load
        int first;        // the first failing non-throwing allocation
    };
    const Case cases[] = {
        {"no failure", true, Top}, {"the pins and both windows", true, 0},
        {"both windows", true, 1}, {"the right window", true, 2},
        {"the reader", false, 0},
    };
    for (const auto& [makerName, maker] : makers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(makerName + ", failing " + c.what);
            ModuleFrameHost host(maker, {});
            ASSERT_TRUE(host.created());
            {
                const test_heap::FailNothrowAllocations failing(c.duringOpen ? c.first : Top);
                host.open();
            }
            host.setChoice(Repeat, 1);
            {
                const test_heap::FailNothrowAllocations failing(c.duringOpen ? Top : c.first);
                host.setText(WaveFileIn, path);
                host.sendStatus(WaveFileIn, PinStatus::Changed);
            }
            host.sendStatus(Gate, PinStatus::Streaming);
            host.fill(Gate, 1.0f);
            bool sound = false;
            for (int block = 0; block < 8; ++block) {
                host.process(0, host.blockSize());
                for (int32_t i = 0; i < host.blockSize(); ++i) {
                    sound =
                        sound || host.block(OutputL)[i] != 0.0f || host.block(OutputR)[i] != 0.0f;
                }
            }
            EXPECT_EQ(sound, c.first == Top);
            EXPECT_EQ(host.close(), 1);
        }
    }
}

}  // namespace
}  // namespace player

}  // namespace audio_modules

// The play loops against small models of what a player of the file should output.
#include <fstream>

#include "PlayEngine.h"
#include "PlayerFixture.h"

namespace audio_modules {

namespace player {
namespace {

constexpr int16_t Fwd = 0, Rev = 1, OffOn = 0, Trigger = 1, Full = 0, ToFilePos = 1;

// A 2001-frame file: frames 0 … 2000, so that a tenth of the range is 200 frames.
class WavePlayerEngineTest : public WavePlayerTest {
protected:
    void SetUp() override {
        WavePlayerTest::SetUp();
        track = makeTrack(2001);
        path = writeTrack("engine.wav", track);
    }

    void setDirection(ModuleFrameHost& host, int16_t direction) {
        host.setChoice(Direction, direction);
        host.sendStatus(Direction, PinStatus::Changed);
    }

    Track track;
    std::string path;
};

// Each "Pitch" plays the file at its speed, one volt per octave, interpolating linearly
// between frames; exactly 10 V keeps the speed it finds.
TEST_F(WavePlayerEngineTest, PitchPlaysAtOneVoltPerOctave) {
    const Track longTrack = makeTrack(12000);
    const std::string longPath = writeTrack("pitch.wav", longTrack);
    for (int32_t k : {307, 410, 614, 768, 1023, -51}) {
        const float pitch = k / 1024.0f;
        auto host = playerFor(longPath, 0);
        host->fill(Pitch, pitch);
        host->fill(Gate, 1.0f);
        const Outputs out = render(*host, 300);
        host->fill(Pitch, 1.0f);
        const Outputs kept = render(*host, 20);

        const double speed = pitchSpeed(pitch);
        EXPECT_NEAR(speed, std::pow(2.0, 10.0 * pitch - 5.0), 2e-4 * speed) << pitch;
        double position = 0.0;
        for (int32_t j = 0; j < 320; ++j, position += speed) {
            const float left = j < 300 ? out.left[j] : kept.left[j - 300];
            const float right = j < 300 ? out.right[j] : kept.right[j - 300];
            ASSERT_NEAR(left, longTrack.leftAt(position), 2e-6) << pitch << " at " << j;
            ASSERT_NEAR(right, longTrack.rightAt(position), 2e-6) << pitch << " at " << j;
        }
    }

    // 0 V is 1/32 of the speed; but a load asks for a new speed only for a "Pitch" other
    // than exactly 0, so 0 V from the start keeps the speed the instance has.
    auto host = playerFor(longPath, 0);
    host->fill(Pitch, 0.0f);
    host->fill(Gate, 1.0f);
    const Outputs kept = render(*host, 10);
    host->fill(Pitch, 0.5f);
    render(*host, 1);
    host->fill(Pitch, 0.0f);
    const Outputs slow = render(*host, 64);
    for (int32_t j = 0; j < 10; ++j) EXPECT_EQ(kept.left[j], longTrack.leftAt(j)) << j;
    for (int32_t j = 0; j < 64; ++j) {
        EXPECT_EQ(slow.left[j], longTrack.leftAt(11 + j / 32.0)) << j;
    }
}

// Rewound in reverse, play runs from the end position down to the start position, then
// stops; "File Pos" shows the next position, "Play Length (ms)" the range's length.
TEST_F(WavePlayerEngineTest, ReverseAfterRewindPlaysTheRangeBackwards) {
    auto host = playerFor(path, 0);
    setDirection(*host, Rev);
    host->fill(StartAdj, 0.25f);
    host->fill(EndAdj, 0.75f);
    const Outputs before =
        render(*host, 5, [](int32_t, ModuleFrameHost& h) { h.block(Gate)[0] = 0; });
    for (float length : before.playLength) EXPECT_EQ(length, 0.0f);

    const Outputs out = render(*host, 1100, [](int32_t j, ModuleFrameHost& h) {
        h.block(Gate)[0] = 1.0f;
        h.block(Rewind)[0] = j == 0 ? 1.0f : 0.0f;
    });
    const float length = static_cast<float>(1000.0 * 100.0 / 44100.0);
    for (int32_t j = 0; j < 1100; ++j) {
        const int32_t frame = 1500 - j;
        const bool plays = frame >= 500;
        ASSERT_EQ(out.left[j], plays ? track.leftAt(frame) : 0.0f) << j;
        ASSERT_EQ(out.right[j], plays ? track.rightAt(frame) : 0.0f) << j;
        ASSERT_FLOAT_EQ(out.filePos[j], (plays ? frame - 1 : 499) / 2000.0f) << j;
        ASSERT_NEAR(out.playLength[j], length, 1e-5) << j;
    }
}

// Repeat wraps at its loop points before fetching, so the frame at the loop end (forward) or
// loop start (reverse) never plays, and dips the level within 1000 frames of them.
TEST_F(WavePlayerEngineTest, RepeatWrapsAndDipsAtTheLoopPoints) {
    const Loop fileLoop{300, 1200};
    const std::string loopPath = writeTrack("loop.wav", track, 44100, &fileLoop);
    struct Case {
        const char* what;
        const std::string* file;
        int16_t direction, useFileLoop, rewindMode;
        float filePos;
        double loopStart, loopEnd, wrapTo;
    };
    const Case cases[] = {
        {"range forward", &path, Fwd, 0, Full, 0.0f, 500, 1500, 500},
        {"range reverse", &path, Rev, 0, Full, 0.0f, 500, 1500, 1500},
        {"file loop forward", &loopPath, Fwd, 1, Full, 0.0f, 300, 1200, 300},
        {"file loop reverse", &loopPath, Rev, 1, Full, 0.0f, 300, 1200, 1200},
        {"no loop in the file", &path, Fwd, 1, Full, 0.0f, 0, 2000, 0},
        {"to File Pos forward", &path, Fwd, 0, ToFilePos, 0.375f, 500, 1500, 750},
        {"to File Pos reverse", &path, Rev, 0, ToFilePos, 0.375f, 500, 1500, 750},
        {"file loop, not File Pos", &loopPath, Fwd, 1, ToFilePos, 0.375f, 300, 1200, 300},
    };
    for (const Case& c : cases) {
        auto host = playerFor(*c.file, 1);
        setDirection(*host, c.direction);
        host->setChoice(UseFileLoop, c.useFileLoop);
        host->setChoice(RewindMode, c.rewindMode);
        host->fill(StartAdj, 0.25f);
        host->fill(EndAdj, 0.75f);
        host->fill(FilePosIn, c.filePos);
        host->fill(Gate, 1.0f);
        const int32_t count = 4500;
        const Outputs out = render(*host, count);

        const double step = c.direction == Fwd ? 1.0 : -1.0;
        double position = 0.0;
        int32_t wraps = 0;
        for (int32_t j = 0; j < count; ++j) {
            if (j == 0 && c.filePos != 0.0f) {  // the change of "File Pos" is one silent sample
                ASSERT_EQ(out.left[j], 0.0f) << c.what;
                position = c.filePos * 2000.0;
                continue;
            }
            if ((step > 0 && position >= c.loopEnd) || (step < 0 && position <= c.loopStart)) {
                position = c.wrapTo;
                ++wraps;
            }
            const double gain = PlayEngine::loopLevel(position, c.loopStart, c.loopEnd);
            ASSERT_NEAR(out.left[j], track.leftAt(position) * gain, 1e-6) << c.what << " " << j;
            ASSERT_NEAR(out.right[j], track.rightAt(position) * gain, 1e-6) << c.what << " " << j;
            position += step;
        }
        EXPECT_GE(wraps, 2) << c.what;
    }
}

// Read calls this process has made so far, where the system counts them (Linux), else 0.
// Reading the count is one call, which the next count includes.
int64_t readCalls() {
#if defined(__linux__)
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("syscr:", 0) == 0) return std::stoll(line.substr(6));
    }
#endif
    return 0;
}

// Repeat held at the last frame, by a loop of no length there, by a file loop that ends one
// frame past the file or by "File Pos" as the target, plays that frame at the loop point's
// level from the window: the file is read for the windows the play meets, not per sample.
TEST_F(WavePlayerEngineTest, RepeatAtTheLastFrameReadsTheFileOnlyPerWindow) {
    const Loop pastTheEnd{1998, 2001};
    const std::string loopPath = writeTrack("past-the-end.wav", track, 44100, &pastTheEnd);
    struct Case {
        const char* what;
        const std::string* file;
        int16_t direction, useFileLoop, rewindMode;
        float startAdj, filePos;
        double loopStart, loopEnd, wrapTo;
    };
    const Case cases[] = {
        {"no loop at the last frame", &path, Fwd, 0, Full, 1.0f, 0.0f, 2000, 2000, 2000},
        {"no loop at the last frame, reverse", &path, Rev, 0, Full, 1.0f, 0.0f, 2000, 2000, 2000},
        {"file loop to one frame past the file", &loopPath, Fwd, 1, Full, 0.0f, 0.0f, 1998, 2001,
         1998},
        {"to File Pos at the last frame", &path, Fwd, 0, ToFilePos, 0.0f, 1.0f, 0, 2000, 2000},
    };
    for (const Case& c : cases) {
        auto host = playerFor(*c.file, 1);
        setDirection(*host, c.direction);
        host->setChoice(UseFileLoop, c.useFileLoop);
        host->setChoice(RewindMode, c.rewindMode);
        host->fill(StartAdj, c.startAdj);
        host->fill(FilePosIn, c.filePos);
        host->fill(Gate, 1.0f);
        const int32_t count = 6000;
        const int64_t before = readCalls();
        const Outputs out = render(*host, count);
        // The first count's own read, then two windows: one read that fills the first, and
        // for the second a short one and the one that meets the end.
        EXPECT_LE(readCalls() - before, 1 + 1 + 2) << c.what;

        const double step = c.direction == Fwd ? 1.0 : -1.0;
        double position = 0.0;
        for (int32_t j = 0; j < count; ++j, position += step) {
            if (j == 0 && c.filePos != 0.0f) {  // the change of "File Pos" is one silent sample
                ASSERT_EQ(out.left[j], 0.0f) << c.what;
                position = c.filePos * 2000.0 - step;
                continue;
            }
            if ((step > 0 && position >= c.loopEnd) || (step < 0 && position <= c.loopStart)) {
                position = c.wrapTo;
            }
            const double gain = PlayEngine::loopLevel(position, c.loopStart, c.loopEnd);
            ASSERT_NEAR(out.left[j], track.leftAt(position) * gain, 1e-6) << c.what << " " << j;
            ASSERT_NEAR(out.right[j], track.rightAt(position) * gain, 1e-6) << c.what << " " << j;
        }
        EXPECT_EQ(position - step, 2000.0) << c.what << ": play ends at the last frame";
    }
}

// "Off/On" plays while "Gate" is not 0 (negative included) and holds the position while it
// is 0; "Trigger" starts at an edge and plays to the end, where a later edge finds nothing
// to play until a rewind in the same sample restarts it.
TEST_F(WavePlayerEngineTest, GateModes) {
    auto host = playerFor(path, 0);
    const Outputs offOn = render(*host, 400, [](int32_t j, ModuleFrameHost& h) {
        h.block(Gate)[0] = j < 100 ? 1.0f : j < 150 ? 0.0f : j < 250 ? -0.5f : 0.0f;
    });
    int32_t frame = 0;
    for (int32_t j = 0; j < 400; ++j) {
        const bool open = j < 100 || (j >= 150 && j < 250);
        ASSERT_EQ(offOn.left[j], open ? track.leftAt(frame) : 0.0f) << j;
        if (open) ++frame;
    }

    host->setChoice(GateMode, Trigger);
    const Outputs trigger = render(*host, 3000, [](int32_t j, ModuleFrameHost& h) {
        h.block(Gate)[0] = j == 10 || j == 2500 || j == 2800 ? 1.0f : 0.0f;
        h.block(Rewind)[0] = j == 2800 ? 1.0f : 0.0f;
    });
    for (int32_t j = 0; j < 3000; ++j) {
        float expected = 0.0f;
        if (j >= 10 && 200 + (j - 10) <= 2000) expected = track.leftAt(200 + (j - 10));
        if (j >= 2800) expected = track.leftAt(j - 2800);
        ASSERT_EQ(trigger.left[j], expected) << j;
    }
}

// A rewind edge (a change from exactly 0, negative values too) moves to the start position,
// to the end position in reverse, or to "File Pos"; a held "Rewind" rewinds once.
TEST_F(WavePlayerEngineTest, RewindModes) {
    struct Case {
        int16_t rewindMode, direction;
        double target;
    };
    for (const Case& c : {Case{Full, Fwd, 500}, Case{Full, Rev, 1500}, Case{ToFilePos, Fwd, 750},
                          Case{ToFilePos, Rev, 750}}) {
        auto host = playerFor(path, 0);
        setDirection(*host, c.direction);
        host->setChoice(RewindMode, c.rewindMode);
        host->fill(StartAdj, 0.25f);
        host->fill(EndAdj, 0.75f);
        host->fill(FilePosIn, 0.375f);
        host->fill(Gate, 1.0f);
        const Outputs out = render(*host, 300, [](int32_t j, ModuleFrameHost& h) {
            h.block(Rewind)[0] = j >= 100 && j < 150 ? 1.0f : j >= 200 ? -1.0f : 0.0f;
        });
        const double step = c.direction == Fwd ? 1.0 : -1.0;
        double position = 750.0;  // where the first sample's change of "File Pos" moved it
        ASSERT_EQ(out.left[0], 0.0f);
        for (int32_t j = 1; j < 300; ++j, position += step) {
            if (j == 100 || j == 200) position = c.target;
            ASSERT_EQ(out.left[j], track.leftAt(position)) << c.rewindMode << " " << j;
        }
    }
}

// A change of "File Pos" moves the position and costs one silent sample; "Off/On" and
// repeat then play on from there, a "Trigger" once-through waits for its next edge.
TEST_F(WavePlayerEngineTest, FilePosChangeGivesOneSilentSample) {
    struct Case {
        int16_t repeat, gateMode;
    };
    for (const Case& c : {Case{0, OffOn}, Case{1, OffOn}, Case{0, Trigger}}) {
        auto host = playerFor(path, c.repeat);
        host->setChoice(GateMode, c.gateMode);
        const Outputs out = render(*host, 300, [&](int32_t j, ModuleFrameHost& h) {
            h.block(Gate)[0] = c.gateMode == OffOn || j == 0 || j == 200 ? 1.0f : 0.0f;
            h.block(FilePosIn)[0] = j < 100 ? 0.0f : 0.625f;
        });
        for (int32_t j = 0; j < 300; ++j) {
            double position = j;
            if (j >= 100) position = 1250 + j - 101;
            if (c.gateMode == Trigger && j >= 100) position = 1250 + j - 200;
            const bool silent = j == 100 || (c.gateMode == Trigger && j > 100 && j < 200);
            const double gain = c.repeat == 1 ? PlayEngine::loopLevel(position, 0, 2000) : 1.0;
            ASSERT_NEAR(out.left[j], silent ? 0.0f : track.leftAt(position) * gain, 1e-6)
                << c.repeat << " " << c.gateMode << " " << j;
        }
    }
}

// "File Pos" out follows the position over the file, "Play Length (ms)" the chosen range at
// the current speed, in milliseconds over 10.
TEST_F(WavePlayerEngineTest, PositionAndLengthOutputs) {
    auto host = playerFor(writeTrack("half-rate.wav", track, 22050), 0);
    host->fill(StartAdj, 0.125f);
    host->fill(EndAdj, 0.875f);
    host->fill(Pitch, NearSixVolts);
    host->fill(Gate, 1.0f);
    const Outputs out = render(*host, 200, [](int32_t j, ModuleFrameHost& h) {
        h.block(Rewind)[0] = j == 0 ? 1.0f : 0.0f;
    });
    const double speed = pitchSpeed(NearSixVolts) * 0.5;
    const float length = static_cast<float>(1500.0 * 100.0 / (speed * 44100.0));
    double position = 250.0;
    for (int32_t j = 0; j < 200; ++j) {
        position += speed;
        ASSERT_NEAR(out.filePos[j], position / 2000.0, 1e-6) << j;
        ASSERT_NEAR(out.playLength[j], length, 1e-4) << j;
    }
}

// Silence counts samples: past `idleLimit` (the block size at open, 256) the loop installs
// the idle function, and past block size + 1000 that reports its outputs Changed and sleeps,
// again every further block size + 1000 + 1 silent samples.
TEST_F(WavePlayerEngineTest, SilenceInstallsIdleThenSleeps) {
    struct Case {
        const char* what;
        int32_t frames;  // 0: no file
        int32_t installedAt, firstSleep;
    };
    for (const Case& c : {Case{"no file", 0, 257, 1257}, Case{"300 frames", 300, 557, 1557}}) {
        HostOptions options;
        options.blockSize = 256;
        options.honourSleep = false;
        auto host = openHost(options);
        host->setChoice(Repeat, 0);
        if (c.frames > 0) load(*host, writeTrack("idle.wav", makeTrack(c.frames)));
        host->sendStatus(Gate, PinStatus::Streaming);
        host->fill(Gate, c.frames > 0 ? 1.0f : 0.0f);
        host->clearCalls();

        std::vector<int32_t> installs, sleeps;
        for (int32_t n = 1; n <= c.firstSleep + 1257; ++n) {
            host->process(0, 1);
            for (const HostCall& call : host->calls()) {
                if (call.opcode == wireCode(HostOpcode::ProcessFunctionChanged))
                    installs.push_back(n);
                if (call.opcode == wireCode(HostOpcode::Sleep)) {
                    sleeps.push_back(n);
                    const std::vector<HostCall>& calls = host->calls();
                    ASSERT_EQ(calls.size(), 9u);
                    for (int32_t k = 0; k < 4; ++k) {
                        EXPECT_EQ(calls[2 * k + 1].index, OutputL + k);
                        EXPECT_EQ(calls[2 * k + 1].value, static_cast<int32_t>(PinStatus::Changed));
                    }
                }
            }
            host->clearCalls();
        }
        EXPECT_EQ(installs, (std::vector<int32_t>{c.installedAt})) << c.what;
        EXPECT_EQ(sleeps, (std::vector<int32_t>{c.firstSleep, c.firstSleep + 1257})) << c.what;
    }
}

// With every input settled the idle function runs from the event on and sleeps after
// block size + 1000 silent samples; the host then stops calling until the next event.
TEST_F(WavePlayerEngineTest, SettledInputsSleepAndWakeOnTheNextEvent) {
    HostOptions options;
    options.blockSize = 100;
    auto host = openHost(options);
    host->sendStatus(Gate, PinStatus::Static);
    host->clearCalls();
    for (int32_t block = 1; block <= 13; ++block) {
        host->process(0, 100);
        const bool slept =
            !host->calls().empty() && host->calls().back().opcode == wireCode(HostOpcode::Sleep);
        EXPECT_EQ(slept, block == 12) << block;
        host->clearCalls();
    }
    EXPECT_TRUE(host->asleep());
    host->sendStatus(Gate, PinStatus::Streaming);
    EXPECT_FALSE(host->asleep());
}

// Every play loop runs rounded toward zero and gives the caller's mode back.
TEST_F(WavePlayerEngineTest, PlayLoopsKeepTheCallersRoundingMode) {
    for (int16_t repeat : {0, 1}) {
        auto host = playerFor(path, repeat);
        host->fill(Gate, 1.0f);
        for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TONEAREST}) {
            std::fesetround(mode);
            host->process(0, 64);
            EXPECT_EQ(std::fegetround(), mode);
            std::fesetround(FE_TONEAREST);
        }
    }
}

}  // namespace
}  // namespace player

}  // namespace audio_modules

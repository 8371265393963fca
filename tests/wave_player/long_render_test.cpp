// A long render through every path of the play loops, bit for bit against the engine's plain
// path, which does each sample's work step by step.
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "FloatBits.h"
#include "FloatingPointGuard.h"
#include "MemorySource.h"
#include "PlayEngine.h"
#include "PlayerFixture.h"

namespace audio_modules {

namespace player {
namespace {

struct Inputs {
    float gate = 0.0f, rewind = 0.0f, filePos = 0.0f, startAdj = 0.0f, endAdj = 1.0f, pitch = 0.5f;
};

// The engine of a module that has just loaded a file at the host's rate, playing blocks of its
// own, named by the module's pins, by the plain path: every sample the full step.
class PlainPlayer {
public:
    PlainPlayer(const std::string& path, int32_t blockSize) {
        for (int32_t pin : {Gate, Rewind, FilePosIn, StartAdj, EndAdj, Pitch, OutputL, OutputR,
                            FilePosOut, PlayLength}) {
            blocks_[pin].assign(blockSize, 0.0f);
        }
        engine_.blocks() = {block(Gate),       block(Rewind),    block(FilePosIn), block(StartAdj),
                            block(EndAdj),     block(Pitch),     block(OutputL),   block(OutputR),
                            block(FilePosOut), block(PlayLength)};
        engine_.open(44100.0, blockSize);
        engine_.load(path.c_str());
    }

    float* block(int32_t pin) { return blocks_.at(pin).data(); }
    PlayEngine::Choices& choices() { return engine_.choices(); }
    void setDirection(int16_t direction) {
        engine_.choices().direction = direction;
        engine_.changeDirection();
    }

    // Samples start … start + count − 1, as the module's process functions play them.
    void play(bool repeating, int32_t start, int32_t count) {
        fp::TowardZeroEnvironment towardZero;
        if (repeating) {
            engine_.playPlain<true>(start, count);
        } else {
            engine_.playPlain<false>(start, count);
        }
    }

private:
    std::map<int32_t, std::vector<float>> blocks_;
    PlayEngine engine_;
};

constexpr int16_t Fwd = 0, Rev = 1;

// The level of the repeat loop: 0.75 at a loop point, rising to 1 at 1000 frames from it;
// within the first 1000 frames the distance is from frame 0, whatever the loop points.
TEST(PlayEngine, LoopLevelDipsNearTheLoopPoints) {
    struct Case {
        double position, loopStart, loopEnd;
        float level;
    };
    const Case cases[] = {
        {0.0, 500, 1500, 0.75f},        {500.0, 500, 1500, 0.875f},   {1500.0, 500, 1500, 0.75f},
        {1499.5, 500, 1500, 0.750125f}, {1000.0, 0, 2000, 1.0f},      {2500.0, 500, 1500, 1.0f},
        {1200.0, 1200, 9000, 0.75f},    {1700.0, 1200, 9000, 0.875f}, {1600.0, 500, 3000, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(PlayEngine::loopLevel(c.position, c.loopStart, c.loopEnd), c.level, 1e-6)
            << c.position << " in " << c.loopStart << " … " << c.loopEnd;
    }
}

// Over the file's bytes in memory the engine plays what it plays over the file, bit for bit:
// repeating at a pitched speed, through several refills of the window and wraps.
TEST_F(WavePlayerTest, EngineOverBytesInMemoryPlaysAsOverTheFile) {
    const std::string path = writeTrack("memory.wav", makeTrack(3001));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    MemorySource memory(bytes);
    constexpr int32_t Block = 256;
    std::vector<float> gate(Block, 1.0f), zero(Block, 0.0f), endAdj(Block, 1.0f),
        pitch(Block, 0.54f);
    std::vector<float> outputs[2][4];
    PlayEngine engines[2];
    for (int32_t e = 0; e < 2; ++e) {
        for (std::vector<float>& output : outputs[e]) output.assign(Block, 0.0f);
        engines[e].blocks() = {gate.data(),          zero.data(),          zero.data(),
                               zero.data(),          endAdj.data(),        pitch.data(),
                               outputs[e][0].data(), outputs[e][1].data(), outputs[e][2].data(),
                               outputs[e][3].data()};
        engines[e].open(44100.0, Block);
    }
    engines[0].load(path.c_str());
    engines[1].load(memory);
    bool sounded = false;
    for (int32_t k = 0; k < 40; ++k) {
        {
            fp::TowardZeroEnvironment towardZero;
            engines[0].play<true>(0, Block);
            engines[1].play<true>(0, Block);
        }
        for (int32_t c = 0; c < 4; ++c) {
            for (int32_t j = 0; j < Block; ++j) {
                ASSERT_EQ(bitsOf(outputs[1][c][j]), bitsOf(outputs[0][c][j]))
                    << "output " << c << ", block " << k << ", sample " << j;
                sounded = sounded || outputs[0][0][j] != 0.0f;
            }
        }
    }
    EXPECT_TRUE(sounded);
}

// The plain path, which the long renders below take as the truth, plays what the other player
// tests state of the module, on a 2001-frame file: the range, the direction, the rewind, the
// wraps and dips of repeat, the gate, a change of "File Pos" and the pitch.
TEST_F(WavePlayerTest, PlainPathPlaysTheKnownCases) {
    const Track track = makeTrack(2001);
    const std::string path = writeTrack("plain.wav", track);
    using Input = std::function<float(int32_t)>;
    auto held = [](float value) { return [value](int32_t) { return value; }; };
    struct Case {
        const char* what;
        int16_t direction;
        bool repeating;
        float startAdj, endAdj, pitch;
        Input gate, rewind, filePos;
        int32_t count;
        // The frame position that sample j plays, or a negative one for silence.
        std::function<double(int32_t)> position;
        double loopStart, loopEnd;  // where repeat dips
    };
    const Case cases[] = {
        {"once forward", Fwd, false, 0.0f, 1.0f, 0.5f, held(1.0f), held(0.0f), held(0.0f), 2010,
         [](int32_t j) { return j <= 2000 ? j : -1.0; }, 0, 0},
        {"once in reverse from a rewind", Rev, false, 0.25f, 0.75f, 0.5f, held(1.0f),
         [](int32_t j) { return j == 0 ? 1.0f : 0.0f; }, held(0.0f), 1100,
         [](int32_t j) { return 1500 - j >= 500 ? 1500.0 - j : -1.0; }, 0, 0},
        {"repeat forward", Fwd, true, 0.25f, 0.75f, 0.5f, held(1.0f), held(0.0f), held(0.0f), 3000,
         [](int32_t j) { return j < 1500 ? j : 500.0 + (j - 1500) % 1000; }, 500, 1500},
        {"repeat in reverse", Rev, true, 0.25f, 0.75f, 0.5f, held(1.0f), held(0.0f), held(0.0f),
         3000, [](int32_t j) { return 1500.0 - j % 1000; }, 500, 1500},
        {"gate Off/On", Fwd, false, 0.0f, 1.0f, 0.5f,
         [](int32_t j) {
             return j < 100 ? 1.0f : j < 150 ? 0.0f : j < 250 ? -0.5f : 0.0f;
         },
         held(0.0f), held(0.0f), 400,
         [](int32_t j) { return j < 100               ? j
                                : j >= 150 && j < 250 ? j - 50.0
                                                      : -1.0; }, 0, 0},
        {"File Pos changed while repeating", Fwd, true, 0.0f, 1.0f, 0.5f, held(1.0f), held(0.0f),
         [](int32_t j) { return j < 100 ? 0.0f : 0.625f; }, 300,
         [](int32_t j) { return j < 100    ? j
                                : j == 100 ? -1.0
                                           : 1250.0 + j - 101; }, 0, 2000},
        {"about 6 V", Fwd, false, 0.0f, 1.0f, NearSixVolts, held(1.0f), held(0.0f), held(0.0f), 300,
         [](int32_t j) { return j * pitchSpeed(NearSixVolts); }, 0, 0},
    };
    for (const Case& c : cases) {
        PlainPlayer player(path, c.count);
        player.setDirection(c.direction);
        for (int32_t j = 0; j < c.count; ++j) {
            player.block(Gate)[j] = c.gate(j);
            player.block(Rewind)[j] = c.rewind(j);
            player.block(FilePosIn)[j] = c.filePos(j);
            player.block(StartAdj)[j] = c.startAdj;
            player.block(EndAdj)[j] = c.endAdj;
            player.block(Pitch)[j] = c.pitch;
        }
        player.play(c.repeating, 0, c.count);

        const double speed = pitchSpeed(c.pitch);
        const double step = c.direction == Fwd ? speed : -speed;
        const float length =
            static_cast<float>((c.endAdj - c.startAdj) * 2000.0 * 100.0 / (speed * 44100.0));
        for (int32_t j = 0; j < c.count; ++j) {
            const double position = c.position(j);
            float left = 0.0f, right = 0.0f;
            if (position >= 0.0) {
                const float level =
                    c.repeating ? PlayEngine::loopLevel(position, c.loopStart, c.loopEnd) : 1.0f;
                left = track.leftAt(position) * level;
                right = track.rightAt(position) * level;
                ASSERT_NEAR(player.block(FilePosOut)[j], (position + step) / 2000.0, 1e-6)
                    << c.what << " " << j;
            }
            // At whole frames the level of once-through play is 1 and the sample the file's own.
            if (!c.repeating && position == std::floor(position)) {
                ASSERT_EQ(player.block(OutputL)[j], left) << c.what << " " << j;
                ASSERT_EQ(player.block(OutputR)[j], right) << c.what << " " << j;
            }
            ASSERT_NEAR(player.block(OutputL)[j], left, 1e-6) << c.what << " " << j;
            ASSERT_NEAR(player.block(OutputR)[j], right, 1e-6) << c.what << " " << j;
            ASSERT_NEAR(player.block(PlayLength)[j], length, 1e-4) << c.what << " " << j;
        }
    }
}

// A small generator whose sequence is the same on every platform.
class Random {
public:
    uint32_t next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state_ >> 33);
    }
    bool chance(uint32_t oneIn) { return next() % oneIn == 0; }
    float unit() { return static_cast<float>(next() % 100000) / 100000.0f; }
    template <typename T, size_t n>
    T pick(const T (&values)[n]) {
        return values[next() % n];
    }

private:
    uint64_t state_ = 20261222;
};

// The player, every input that moves streaming, beside the plain path on the same file.
class LongRenderTest : public WavePlayerTest {
protected:
    void openStreaming(const std::string& name, int32_t blockSize) {
        const std::string path = writeTrack(name, track, 44100, &loop);
        HostOptions options;
        options.blockSize = blockSize;
        options.honourSleep = false;
        host = openHost(options);
        load(*host, path);
        for (int32_t pin : {Gate, Rewind, FilePosIn, StartAdj, EndAdj, Pitch}) {
            host->sendStatus(pin, PinStatus::Streaming);
        }
        plain = std::make_unique<PlainPlayer>(path, blockSize);
    }

    // "Direction" as an event to the player and to the plain path.
    void setDirection(int16_t direction) {
        host->setChoice(Direction, direction);
        host->sendStatus(Direction, PinStatus::Changed);
        plain->setDirection(direction);
    }

    // The other choices, which take effect without an event.
    void setChoices(int16_t useFileLoop, int16_t rewindMode, int16_t gateMode) {
        host->setChoice(UseFileLoop, useFileLoop);
        host->setChoice(RewindMode, rewindMode);
        host->setChoice(GateMode, gateMode);
        plain->choices().useFileLoop = useFileLoop;
        plain->choices().rewindMode = rewindMode;
        plain->choices().gateMode = gateMode;
    }

    void setInputs(int32_t at, const Inputs& in) {
        const std::pair<int32_t, float> values[] = {
            {Gate, in.gate},         {Rewind, in.rewind}, {FilePosIn, in.filePos},
            {StartAdj, in.startAdj}, {EndAdj, in.endAdj}, {Pitch, in.pitch}};
        for (const auto& [pin, value] : values) {
            host->block(pin)[at] = value;
            plain->block(pin)[at] = value;
        }
    }

    // Samples start … start + count − 1 through the player and the plain path.
    void process(int32_t start, int32_t count) {
        host->process(start, count);
        plain->play(repeat != 0, start, count);
    }

    // The outputs at `at` of the player's blocks against the plain path's, bit for bit.
    ::testing::AssertionResult outputsMatch(int32_t at, int32_t sample) {
        for (int32_t pin : {OutputL, OutputR, FilePosOut, PlayLength}) {
            const float played = host->block(pin)[at], expected = plain->block(pin)[at];
            if (bitsOf(played) != bitsOf(expected)) {
                return ::testing::AssertionFailure()
                       << "output " << pin << " at sample " << sample << ": " << played
                       << ", the plain path " << expected;
            }
        }
        return ::testing::AssertionSuccess();
    }

    const Track track = makeTrack(7000);
    const Loop loop{1700, 4900};
    std::unique_ptr<ModuleFrameHost> host;
    std::unique_ptr<PlainPlayer> plain;
    int16_t repeat = 1;  // the pin's default
};

// Inputs mostly held for long stretches, as a host gives them, with edges, jumps and ramps
// at random samples and the settings changed between calls of every length.
TEST_F(LongRenderTest, LongRenderMatchesThePlainPath) {
    openStreaming("long.wav", 256);

    const float pitches[] = {0.5f, 0.5585f, NearSixVolts, 0.4f, 0.3f,  0.62f, 0.45f,
                             0.7f, 1.0f,    -0.05f,       0.5f, 0.51f, 0.5f,  0.56f};
    const float positions[] = {0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 0.999f, 1.02f, -0.01f};
    const float starts[] = {0.0f, 0.0f, 0.1f, 0.25f, 0.6f, -0.2f, 0.98f};
    const float ends[] = {1.0f, 1.0f, 0.9f, 0.75f, 0.4f, 1.3f, 0.02f};
    const int32_t calls[] = {256, 256, 100, 1, 37, 256, 7, 128, 255, 2};
    Random random;
    Inputs in;
    in.gate = 1.0f;
    bool pitchRamp = false, rangeRamp = false;
    int32_t rewindHeld = 0, sample = 0, changes[6] = {}, sounding[2][2] = {};
    for (int32_t call = 0; call < 2400; ++call) {
        if (call % 5 == 0) {
            const PlayEngine::Choices s = plain->choices();
            if (random.chance(3)) setDirection(static_cast<int16_t>(1 - s.direction));
            if (random.chance(4)) {
                repeat = static_cast<int16_t>(1 - repeat);
                host->setChoice(Repeat, repeat);
                host->sendStatus(Repeat, PinStatus::Changed);
            }
            auto flipped = [&](int16_t choice, uint32_t oneIn) {
                return random.chance(oneIn) ? static_cast<int16_t>(1 - choice) : choice;
            };
            const int16_t useFileLoop = flipped(s.useFileLoop, 6);
            const int16_t rewindMode = flipped(s.rewindMode, 6);
            setChoices(useFileLoop, rewindMode, flipped(s.gateMode, 8));
        }
        const int32_t count = calls[call % std::size(calls)];
        for (int32_t j = 0; j < count; ++j, ++sample) {
            const Inputs before = in;
            if (in.gate != 0.0f ? random.chance(900) : random.chance(150)) {
                in.gate = in.gate != 0.0f ? 0.0f : random.pick(pitches);
            }
            if (rewindHeld > 0 && --rewindHeld == 0) in.rewind = 0.0f;
            if (rewindHeld == 0 && random.chance(700)) {
                in.rewind = random.chance(2) ? 1.0f : -0.5f;
                rewindHeld = 1 + static_cast<int32_t>(random.next() % 40);
            }
            if (random.chance(1500)) in.filePos = random.pick(positions);
            if (random.chance(1200)) pitchRamp = !pitchRamp;
            if (pitchRamp) in.pitch = 0.45f + 0.12f * std::sin(sample * 0.001f);
            if (!pitchRamp && random.chance(800)) in.pitch = random.pick(pitches);
            if (random.chance(2500)) rangeRamp = !rangeRamp;
            if (rangeRamp) {
                in.startAdj = 0.3f * random.unit();
                in.endAdj = 0.6f + 0.4f * random.unit();
            } else {
                if (random.chance(1300)) in.startAdj = random.pick(starts);
                if (random.chance(1300)) in.endAdj = random.pick(ends);
            }
            const float Inputs::*fields[] = {&Inputs::gate,     &Inputs::rewind, &Inputs::filePos,
                                             &Inputs::startAdj, &Inputs::endAdj, &Inputs::pitch};
            for (int32_t k = 0; k < 6; ++k) {
                if (in.*fields[k] != before.*fields[k]) ++changes[k];
            }

            setInputs(j, in);
        }
        process(0, count);
        for (int32_t j = 0; j < count; ++j) {
            ASSERT_TRUE(outputsMatch(j, sample - count + j));
            if (plain->block(OutputL)[j] != 0.0f) ++sounding[plain->choices().direction][repeat];
        }
    }
    // Every input moved many times and both loops played long in both directions.
    for (int32_t k = 0; k < 6; ++k) EXPECT_GT(changes[k], 100) << k;
    for (int32_t direction : {0, 1}) {
        for (int32_t repeat : {0, 1}) EXPECT_GT(sounding[direction][repeat], 10000);
    }
}

// At 5 V with equal rates every step is one frame, and from positions of few fraction bits
// its additions are exact (the short loop's own road where the processor has AVX2): play in
// both directions from such positions and others, through calls of odd lengths that begin
// at odd offsets into the blocks, with gate edges, rewinds, jumps and both loops.
TEST_F(LongRenderTest, OneFrameStepsMatchThePlainPathAtAnyOffset) {
    openStreaming("unit.wav", 512);

    // Dyadic positions give few fraction bits once scaled by the last frame; 0.1 and 0.37
    // give many.
    const float positions[] = {0.25f, 0.375f, 0.6875f, 0.0f, 0.1f, 0.37f, 0.5f, 0.96875f};
    const float starts[] = {0.0f, 0.125f, 0.1f};
    const float ends[] = {1.0f, 0.875f, 0.9f};
    const int32_t offsets[] = {0, 1, 3, 5, 2};
    const int32_t calls[] = {255, 1, 7, 64, 130, 3, 500, 31};
    Random random;
    Inputs in;
    in.gate = 1.0f;
    int32_t sample = 0, sounding[2] = {};
    for (int32_t call = 0; call < 800; ++call) {
        if (call % 7 == 0) {
            if (random.chance(2))
                setDirection(static_cast<int16_t>(1 - plain->choices().direction));
            if (random.chance(3)) {
                repeat = static_cast<int16_t>(1 - repeat);
                host->setChoice(Repeat, repeat);
                host->sendStatus(Repeat, PinStatus::Changed);
            }
            setChoices(static_cast<int16_t>(random.chance(3) ? 1 : 0), 0, 0);
        }
        const int32_t start = offsets[call % std::size(offsets)];
        const int32_t count = calls[call % std::size(calls)];
        for (int32_t j = start; j < start + count; ++j, ++sample) {
            if (random.chance(in.gate != 0.0f ? 1500 : 100))
                in.gate = in.gate != 0.0f ? 0.0f : 1.0f;
            in.rewind = random.chance(900) ? 1.0f : 0.0f;
            if (random.chance(700)) in.filePos = random.pick(positions);
            if (random.chance(2000)) in.startAdj = random.pick(starts);
            if (random.chance(2000)) in.endAdj = random.pick(ends);
            setInputs(j, in);
        }
        process(start, count);
        for (int32_t j = start; j < start + count; ++j) {
            ASSERT_TRUE(outputsMatch(j, sample - count + j - start));
            if (plain->block(OutputL)[j] != 0.0f) ++sounding[plain->choices().direction];
        }
    }
    // Both directions played long.
    for (int32_t direction : {0, 1}) EXPECT_GT(sounding[direction], 20000) << direction;
}

}  // namespace
}  // namespace player

}  // namespace audio_modules

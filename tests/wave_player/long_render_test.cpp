// A long render through every path of the play loops, bit for bit against a plain model
// that does each sample's work step by step and reads the file's frames directly.
#include <cstdint>

#include "FloatBits.h"
#include "FloatingPointGuard.h"
#include "PlayerFixture.h"

namespace audio_modules {

namespace player {
namespace {

struct Settings {
    int16_t direction = 0, repeat = 1, useFileLoop = 0, rewindMode = 0, gateMode = 0;
};

struct Inputs {
    float gate = 0.0f, rewind = 0.0f, filePos = 0.0f, startAdj = 0.0f, endAdj = 1.0f, pitch = 0.5f;
};

struct Sample {
    float left, right, filePos, playLength;
};

// The engine of a module that has just loaded `track` at the host's rate, one sample at a
// time, in the module's order of operations and in its precision.
class EngineModel {
public:
    EngineModel(const Track& track, Loop loop) : track_(track) {
        for (int32_t i = 0; i < 513; ++i) {
            table_[i] = static_cast<float>(std::pow(2.0, (i / 256.0 - 1.0) * 10.0 - 5.0));
        }
        frameCount_ = track.frames();
        lastFrame_ = frameCount_ - 1.0;
        posScale_ = 1.0 / (frameCount_ - 1.0);
        loopStart_ = loop.start;
        loopEnd_ = loop.end;
    }

    void changeDirection(int16_t direction) {
        settings.direction = direction;
        if ((direction == 1 && increment_ > 0.0) || (direction == 0 && increment_ < 0.0)) {
            increment_ = -increment_;
        }
        if (playPos_ < startFrame_) playPos_ = startFrame_;
        if (playPos_ > endFrame_) playPos_ = endFrame_;
    }

    Sample step(const Inputs& in) {
        fp::TowardZeroEnvironment towardZero;
        startFrame_ = in.startAdj * lastFrame_;
        if (startFrame_ < 0.0) startFrame_ = 0.0;
        endFrame_ = in.endAdj * lastFrame_;
        if (endFrame_ > lastFrame_) endFrame_ = lastFrame_;
        playLength_ = (endFrame_ - startFrame_) * lengthScale_;

        if (in.rewind != 0.0f && prevRewind_ == 0.0f) {
            if (settings.rewindMode == 1) {
                playPos_ = in.filePos * lastFrame_;
            } else {
                playPos_ = settings.direction == 1 ? endFrame_ : startFrame_;
            }
        }
        prevRewind_ = in.rewind;
        if (in.gate != 0.0f) {
            if (prevGate_ == 0.0f || settings.gateMode == 0) playing_ = true;
        } else if (settings.gateMode == 0) {
            playing_ = false;
        }
        prevGate_ = in.gate;

        Sample out{0.0f, 0.0f, 0.0f, 0.0f};
        const bool repeating = settings.repeat != 0;
        const bool inRange = startFrame_ <= playPos_ && playPos_ <= endFrame_;
        if (playing_ && in.filePos == lastFilePos_ && (repeating || inRange)) {
            playStep(in, repeating, out);
        } else {
            if (in.filePos != lastFilePos_) {
                playPos_ = in.filePos * (repeating ? lastFrame_ : frameCount_ - 1.0);
                lastFilePos_ = in.filePos;
            }
            if (!repeating) playing_ = false;
        }
        out.filePos = static_cast<float>(playPos_ * posScale_);
        out.playLength = static_cast<float>(playLength_);
        return out;
    }

    Settings settings;

private:
    void playStep(const Inputs& in, bool repeating, Sample& out) {
        const bool fileLoop = settings.useFileLoop == 1;
        const double loopStart = fileLoop ? loopStart_ : startFrame_;
        const double loopEnd = fileLoop ? loopEnd_ : endFrame_;
        const int16_t direction = settings.direction;
        if (repeating && ((direction == 0 && playPos_ >= loopEnd) ||
                          (direction == 1 && playPos_ <= loopStart))) {
            if (settings.rewindMode == 1 && !fileLoop) {
                playPos_ = in.filePos * lastFrame_;
            } else {
                playPos_ = direction == 0 ? loopStart : loopEnd;
            }
        }
        if (in.pitch != lastPitch_) updatePitch(in.pitch);
        if (playPos_ >= 0.0 && playPos_ < frameCount_) {
            const int32_t k = static_cast<int32_t>(playPos_);
            out.left = frameAt(track_.left, k, playPos_ - k);
            out.right = frameAt(track_.right, k, playPos_ - k);
        }
        if (repeating) {
            float distance;
            if (playPos_ <= 1000.0) {
                distance = static_cast<float>(playPos_);
            } else {
                distance = static_cast<float>(std::fabs(playPos_ - loopEnd));
                if (distance > 1000.0f) {
                    distance = static_cast<float>(std::fabs(playPos_ - loopStart));
                }
            }
            if (distance < 1000.0f) {
                out.left *= 0.75f + 0.00025f * distance;
                out.right *= 0.75f + 0.00025f * distance;
            }
        }
        playPos_ += increment_;
    }

    float frameAt(const std::vector<int16_t>& channel, int32_t k, double fraction) const {
        const double low = track_.frame(channel, k);
        return static_cast<float>(low + (track_.frame(channel, k + 1) - low) * fraction);
    }

    void updatePitch(float pitch) {
        lastPitch_ = pitch;
        const float x = (pitch + 1.0f) * 256.0f;
        if (!(x > -1.0f && x < 512.0f)) return;
        const int32_t n = static_cast<int32_t>(x);
        const float fraction = x - static_cast<float>(n);
        increment_ = table_[n] + (static_cast<double>(table_[n + 1]) - table_[n]) * fraction;
        lengthScale_ = 100.0 / (increment_ * 44100.0);
        playLength_ = (endFrame_ - startFrame_) * lengthScale_;
        if (settings.direction == 1) increment_ = -increment_;
    }

    const Track& track_;
    float table_[513];
    int32_t frameCount_;
    double lastFrame_, posScale_, loopStart_, loopEnd_;
    double startFrame_ = 0.0, endFrame_ = 1.0, playPos_ = 0.0, increment_ = 1.0;
    double playLength_ = 0.0, lengthScale_ = 0.0;
    float prevRewind_ = 0.0f, prevGate_ = 0.0f, lastFilePos_ = 0.0f, lastPitch_ = 0.0f;
    bool playing_ = false;
};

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

// The per-sample model's track and loop, with the player streaming every input that moves.
class LongRenderTest : public WavePlayerTest {
protected:
    std::unique_ptr<ModuleFrameHost> openStreaming(const std::string& name, int32_t blockSize) {
        const std::string path = writeTrack(name, track, 44100, &loop);
        HostOptions options;
        options.blockSize = blockSize;
        options.honourSleep = false;
        auto host = openHost(options);
        load(*host, path);
        for (int32_t pin : {Gate, Rewind, FilePosIn, StartAdj, EndAdj, Pitch}) {
            host->sendStatus(pin, PinStatus::Streaming);
        }
        return host;
    }

    static void setInputs(ModuleFrameHost& host, int32_t at, const Inputs& in) {
        host.block(Gate)[at] = in.gate;
        host.block(Rewind)[at] = in.rewind;
        host.block(FilePosIn)[at] = in.filePos;
        host.block(StartAdj)[at] = in.startAdj;
        host.block(EndAdj)[at] = in.endAdj;
        host.block(Pitch)[at] = in.pitch;
    }

    // The outputs at `at` of the blocks against the model's sample `sample`, bit for bit.
    static ::testing::AssertionResult outputsMatch(ModuleFrameHost& host, int32_t at,
                                                   const Sample& e, int32_t sample) {
        const std::pair<int32_t, float> outputs[] = {{OutputL, e.left},
                                                     {OutputR, e.right},
                                                     {FilePosOut, e.filePos},
                                                     {PlayLength, e.playLength}};
        for (const auto& [pin, expected] : outputs) {
            if (bitsOf(host.block(pin)[at]) != bitsOf(expected)) {
                return ::testing::AssertionFailure()
                       << "output " << pin << " at sample " << sample << ": " << host.block(pin)[at]
                       << ", the model " << expected;
            }
        }
        return ::testing::AssertionSuccess();
    }

    const Track track = makeTrack(7000);
    const Loop loop{1700, 4900};
};

// Inputs mostly held for long stretches, as a host gives them, with edges, jumps and ramps
// at random samples and the settings changed between calls of every length.
TEST_F(LongRenderTest, LongRenderMatchesThePerSampleModel) {
    auto host = openStreaming("long.wav", 256);
    EngineModel model(track, loop);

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
            Settings& s = model.settings;
            const int16_t direction =
                random.chance(3) ? static_cast<int16_t>(1 - s.direction) : s.direction;
            if (direction != s.direction) {
                host->setChoice(Direction, direction);
                host->sendStatus(Direction, PinStatus::Changed);
                model.changeDirection(direction);
            }
            if (random.chance(4)) {
                s.repeat = static_cast<int16_t>(1 - s.repeat);
                host->setChoice(Repeat, s.repeat);
                host->sendStatus(Repeat, PinStatus::Changed);
            }
            if (random.chance(6)) s.useFileLoop = static_cast<int16_t>(1 - s.useFileLoop);
            if (random.chance(6)) s.rewindMode = static_cast<int16_t>(1 - s.rewindMode);
            if (random.chance(8)) s.gateMode = static_cast<int16_t>(1 - s.gateMode);
            host->setChoice(UseFileLoop, s.useFileLoop);
            host->setChoice(RewindMode, s.rewindMode);
            host->setChoice(GateMode, s.gateMode);
        }
        const int32_t count = calls[call % std::size(calls)];
        std::vector<Sample> expected;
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

            setInputs(*host, j, in);
            expected.push_back(model.step(in));
        }
        host->process(0, count);
        for (int32_t j = 0; j < count; ++j) {
            const Sample& e = expected[j];
            ASSERT_TRUE(outputsMatch(*host, j, e, sample - count + j));
            if (e.left != 0.0f) ++sounding[model.settings.direction][model.settings.repeat];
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
TEST_F(LongRenderTest, OneFrameStepsMatchThePerSampleModelAtAnyOffset) {
    auto host = openStreaming("unit.wav", 512);
    EngineModel model(track, loop);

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
            Settings& s = model.settings;
            if (random.chance(2)) {
                const auto direction = static_cast<int16_t>(1 - s.direction);
                host->setChoice(Direction, direction);
                host->sendStatus(Direction, PinStatus::Changed);
                model.changeDirection(direction);
            }
            if (random.chance(3)) {
                s.repeat = static_cast<int16_t>(1 - s.repeat);
                host->setChoice(Repeat, s.repeat);
                host->sendStatus(Repeat, PinStatus::Changed);
            }
            s.useFileLoop = static_cast<int16_t>(random.chance(3) ? 1 : 0);
            host->setChoice(UseFileLoop, s.useFileLoop);
        }
        const int32_t start = offsets[call % std::size(offsets)];
        const int32_t count = calls[call % std::size(calls)];
        std::vector<Sample> expected;
        for (int32_t j = start; j < start + count; ++j, ++sample) {
            if (random.chance(in.gate != 0.0f ? 1500 : 100))
                in.gate = in.gate != 0.0f ? 0.0f : 1.0f;
            in.rewind = random.chance(900) ? 1.0f : 0.0f;
            if (random.chance(700)) in.filePos = random.pick(positions);
            if (random.chance(2000)) in.startAdj = random.pick(starts);
            if (random.chance(2000)) in.endAdj = random.pick(ends);
            setInputs(*host, j, in);
            expected.push_back(model.step(in));
        }
        host->process(start, count);
        for (int32_t j = 0; j < count; ++j) {
            const Sample& e = expected[j];
            ASSERT_TRUE(outputsMatch(*host, start + j, e, sample - count + j));
            if (e.left != 0.0f) ++sounding[model.settings.direction];
        }
    }
    // Both directions played long.
    for (int32_t direction : {0, 1}) EXPECT_GT(sounding[direction], 20000) << direction;
}

}  // namespace
}  // namespace player

}  // namespace audio_modules

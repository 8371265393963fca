#pragma once

// What the wave_player tests share: the library, a hosted instance, small WAVE fixtures and
// the model of what playing a file should give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "HostCalls.h"
#include "ModuleFrameHost.h"
#include "PitchTable.h"
#include "ProjectModule.h"
#include "RiffBuilder.h"

namespace audio_modules {

namespace player {

constexpr int32_t Gate = 0, Rewind = 1, WaveFileIn = 2, FilePosIn = 3, StartAdj = 4, EndAdj = 5,
                  Pitch = 6, Direction = 7, Repeat = 8, UseFileLoop = 9, RewindMode = 10,
                  GateMode = 11, OutputL = 12, OutputR = 13, FilePosOut = 14, PlayLength = 15;

// The reader's 16-bit scale (the float nearest to 1/32766).
inline float sampleScale() { return fromBits(0x38000200); }

// A file's frames as the player should see them. Sample values are multiples of 64 below
// 2^15, so that their decoded value is exact in single precision.
struct Track {
    std::vector<int16_t> left, right;
    int32_t frames() const { return static_cast<int32_t>(left.size()); }
    float frame(const std::vector<int16_t>& channel, int32_t k) const {
        return k >= 0 && k < frames() ? channel[k] * sampleScale() : 0.0f;
    }
    // Linear interpolation at a position, silence past the last frame; the double result is
    // rounded toward zero, as the module stores it.
    float at(const std::vector<int16_t>& channel, double position) const {
        const int32_t k = static_cast<int32_t>(std::floor(position));
        const double low = frame(channel, k);
        const double value = low + (frame(channel, k + 1) - low) * (position - k);
        float stored = static_cast<float>(value);
        if (std::fabs(stored) > std::fabs(value)) stored = std::nextafter(stored, 0.0f);
        return stored;
    }
    float leftAt(double position) const { return at(left, position); }
    float rightAt(double position) const { return at(right, position); }
};

// A stereo track whose neighbouring frames differ, none of them 0.
inline Track makeTrack(int32_t frames) {
    Track track;
    for (int32_t k = 0; k < frames; ++k) {
        track.left.push_back(static_cast<int16_t>(((k * 37) % 1021 - 510) * 64));
        track.right.push_back(static_cast<int16_t>(((k * 101 + 333) % 1019 - 509) * 64));
        if (track.left.back() == 0) track.left.back() = 64;
        if (track.right.back() == 0) track.right.back() = -64;
    }
    return track;
}

// Frames per sample at a "Pitch" value with equal file and host rates, from the library's
// table: 2^(V − 5) at the 513 points V = −10, −10 + 20/512, ... +10, linear between them.
inline double pitchSpeed(float pitch) {
    double speed = 0.0;
    EXPECT_TRUE(PitchTable::speed(pitch, speed)) << pitch;
    return speed;
}

// About 6 V: a "Pitch" of a few bits, so that (p + 1)·256 and the speed derived from it are
// exact whatever the rounding. So are all pitches k/1024.
constexpr float NearSixVolts = 614.0f / 1024.0f;

struct Loop {
    int32_t start, end;
};

// Writes the track as a 16-bit stereo file; answers its path.
inline std::string writeTrack(const std::string& name, const Track& track, uint32_t rate = 44100,
                              const Loop* loop = nullptr) {
    std::vector<int16_t> samples;
    for (int32_t k = 0; k < track.frames(); ++k) {
        samples.push_back(track.left[k]);
        samples.push_back(track.right[k]);
    }
    WaveFormat format;
    format.rate = rate;
    RiffBuilder builder;
    builder.fmt(format).data16(samples);
    if (loop != nullptr) builder.smpl(1, loop->start, loop->end);
    const std::string path = temporaryPath(name);
    EXPECT_TRUE(builder.write(path)) << path;
    return path;
}

// The four outputs of a stretch of samples.
struct Outputs {
    std::vector<float> left, right, filePos, playLength;
};

class WavePlayerTest : public ::testing::Test {
protected:
    void SetUp() override { library = openProjectModule("wave_player"); }

    std::unique_ptr<ModuleFrameHost> openHost(HostOptions options = {}) {
        auto host = std::make_unique<ModuleFrameHost>(*library, options);
        EXPECT_TRUE(host->created());
        host->open();
        return host;
    }

    // Names the file on "Wave File in" and reports the change, as a host does.
    static void load(ModuleFrameHost& host, const std::string& path) {
        host.setText(WaveFileIn, path);
        host.sendStatus(WaveFileIn, PinStatus::Changed);
    }

    // A host with the file loaded and "Gate" streaming; the gate block is left at 0.
    std::unique_ptr<ModuleFrameHost> playerFor(const std::string& path, int16_t repeat,
                                               HostOptions options = {}) {
        auto host = openHost(options);
        host->setChoice(Repeat, repeat);
        load(*host, path);
        host->sendStatus(Gate, PinStatus::Streaming);
        return host;
    }

    // Processes `count` samples and collects the four outputs. Without `inputs` the input
    // blocks stay as they are and whole blocks are processed; with it, one sample per call,
    // after `inputs` (sample number, host) has set element 0 of the input blocks.
    static Outputs render(ModuleFrameHost& host, int32_t count,
                          const std::function<void(int32_t, ModuleFrameHost&)>& inputs = nullptr) {
        Outputs result;
        for (int32_t done = 0; done < count;) {
            const int32_t n = inputs ? 1 : std::min(count - done, host.blockSize());
            if (inputs) inputs(done, host);
            host.process(0, n);
            auto collect = [&](std::vector<float>& into, int32_t pin) {
                into.insert(into.end(), host.block(pin), host.block(pin) + n);
            };
            collect(result.left, OutputL);
            collect(result.right, OutputR);
            collect(result.filePos, FilePosOut);
            collect(result.playLength, PlayLength);
            done += n;
        }
        return result;
    }

    std::unique_ptr<ModuleLibrary> library;
};

}  // namespace player

}  // namespace audio_modules

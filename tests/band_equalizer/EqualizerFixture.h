#pragma once

// The band_equalizer library hosted by the host core, and a cascade of five sections that the
// tests design by hand to say what the module's output must be.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "BiquadSection.h"
#include "EventFrameHost.h"
#include "FloatingPointGuard.h"
#include "ProjectModule.h"

namespace audio_modules {

namespace equalizer {

constexpr int32_t Input = 0, Output = 16;
enum Band : int32_t { Low, MidLo, Mid, MidHi, Hi };
constexpr int32_t cutPin(int32_t band) { return 1 + 3 * band; }
constexpr int32_t shapePin(int32_t band) { return 2 + 3 * band; }
constexpr int32_t gainPin(int32_t band) { return 3 + 3 * band; }

inline std::unique_ptr<EventFrameHost> openEqualizer(const ModuleLibrary& library,
                                                     HostOptions options = {}) {
    auto host = std::make_unique<EventFrameHost>(library, options);
    EXPECT_TRUE(host->created());
    host->open();
    return host;
}

// Runs `input` through the host in calls of at most one block; returns the output.
inline std::vector<float> process(EventFrameHost& host, const std::vector<float>& input) {
    std::vector<float> output;
    for (size_t done = 0; done < input.size();) {
        const size_t n = std::min<size_t>(host.blockSize(), input.size() - done);
        std::copy(input.begin() + done, input.begin() + done + n, host.block(Input));
        host.run(static_cast<int32_t>(n));
        output.insert(output.end(), host.block(Output), host.block(Output) + n);
        done += n;
    }
    return output;
}

// What the module's output must be: five sections designed when the test says so.
class Cascade {
public:
    void design(int32_t band, float frequency, float shape, float gain, float rate = 44100.0f) {
        fp::NearestEnvironment extended;
        BiquadSection& section = sections_[band];
        if (band == Low) {
            section.designLowShelf(Frequency(frequency), Gain(gain), Slope(shape),
                                   SampleRate(rate));
        } else if (band == Hi) {
            section.designHighShelf(Frequency(frequency), Gain(gain), Slope(shape),
                                    SampleRate(rate));
        } else {
            section.designPeak(Frequency(frequency), Gain(gain), Bandwidth(shape),
                               SampleRate(rate));
        }
    }
    std::vector<float> run(const std::vector<float>& input) {
        fp::NearestEnvironment extended;
        std::vector<float> output;
        for (float x : input) output.push_back((step(x) + 1e-18f) - 1e-18f);
        return output;
    }
    const BiquadSection& section(int32_t band) const { return sections_[band]; }
    // One sample through the five sections, at whatever x87 precision is in force.
    float step(float x) {
        for (BiquadSection& section : sections_) x = section.processSample(x);
        return x;
    }

private:
    std::array<BiquadSection, 5> sections_;
};

}  // namespace equalizer

}  // namespace audio_modules

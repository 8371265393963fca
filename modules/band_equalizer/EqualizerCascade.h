#pragma once

#include <array>
#include <cstdint>

#include "BiquadSection.h"

namespace audio_modules {

// Five biquad sections in series, run as a software pipeline. Every sample passes the sections
// in order, each through BiquadSection::output, and the result is flushed: outputs smaller
// than about 5e-26, denormals included, become zero.
//
// Runs belong under fp::NearestEnvironment, as the sections' arithmetic does.
class EqualizerCascade {
public:
    static constexpr int32_t SectionCount = 5;

    BiquadSection& section(int32_t k) { return sections_[k]; }
    const BiquadSection& section(int32_t k) const { return sections_[k]; }

    // count samples from in through the sections into out; the histories carry on.
    void run(const float* in, float* out, int32_t count);
    // Clears each history that a value that is not finite has entered.
    void clearIfNotFinite();

    // Stretches up to this long run sample after sample, longer ones through the pipeline.
    static constexpr int32_t PlainLimit = 8;

private:
    void runPlain(const float* in, float* out, int32_t count);
    void runPiece(const float* in, float* out, int32_t count);

    // The histories while runPiece works: each value in one slot of a pair.
    struct Slots {
        float x[2], y[2];
    };

    std::array<BiquadSection, SectionCount> sections_;
    std::array<Slots, SectionCount> slots_{};
};

}  // namespace audio_modules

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

    // The loops of the pipeline, all of the same bits: extended precision on the x87, or double
    // precision checked against it (CheckedPipeline.h) with AVX2 and FMA or with AVX-512.
    enum class Loop { Extended, Avx2, Avx512 };
    // The fastest loop this processor has.
    static Loop fastestLoop();

    BiquadSection& section(int32_t k) { return sections_[k]; }
    const BiquadSection& section(int32_t k) const { return sections_[k]; }

    // count samples from in through the sections into out; the histories carry on.
    void run(const float* in, float* out, int32_t count) { run(in, out, count, loop_, nullptr); }
    // The same with the given loop, which the processor must have; extended, when given,
    // receives the number of section outputs that the checked loops took from the x87.
    void run(const float* in, float* out, int32_t count, Loop loop, int64_t* extended);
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
    Loop loop_ = fastestLoop();
};

}  // namespace audio_modules

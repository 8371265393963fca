#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProcessorFeatures.h"

namespace audio_modules {

// Triangular (TPDF) dither of one 16-bit step peak: per sample the sum of two uniform values
// in [0, 1) less one, times 1 / 32767 (libsndfile scales floats to 16 bits by 32767). The
// uniform values are a xorshift32 sequence from a fixed seed, so the same render gives the
// same file. One sequence is a chain of dependent steps; it is drawn here in lanes, each
// starting where the sequence stands a fixed number of steps further on, so that the steps of
// the lanes overlap while the values come out in the order of the one sequence.
class DitherNoise {
public:
    // The loop that draws the lanes: SSE2, or AVX2 where cpu::hasAvx2(); the same values.
    enum class Loop { Sse2, Avx2 };

    explicit DitherNoise(Loop loop = cpu::hasAvx2() ? Loop::Avx2 : Loop::Sse2);
    // `to` is `from` plus the next `count` values of the noise, in order, clipped to full scale.
    void addClipped(const float* from, float* to, int64_t count);

private:
    static constexpr uint32_t Seed = 0x2545F491u;
    void refill();

    void (*draw_)(const uint32_t* states, float* noise);
    std::vector<float> noise_;  // each lane's values one after the other, scaled to a step
    size_t next_;               // the next value of noise_ to use
    uint32_t state_ = Seed;     // where the sequence stands after the values drawn so far
};

}  // namespace audio_modules

#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace audio_modules {

// Soft clipping: out = limit · tanh(10 · shape · in), read from a 1025-point table of the
// curve with linear interpolation, saturating at ±limit once |shape · in| reaches 1.
//
// Every operation rounds in the caller's environment, and so does the building of the table:
// the module makes its curve under fp::NearestEnvironment and runs it toward zero.
class SoftClipCurve {
public:
    static constexpr int32_t PointCount = 1025;

    SoftClipCurve();

    // One sample, exactly as run() computes each of four.
    float sample(float in, float shape, float limit) const {
        float x = static_cast<float>((static_cast<double>(shape) * in + 1.0) * 512.0);
        // Beyond the table both ends are flat, so limiting x first gives the same result as
        // limiting the index, without converting values that have no integer. NaN gives the
        // centre of the curve: silence.
        x = std::isnan(x) ? 512.0f : std::min(std::max(x, 0.0f), 1024.0f);
        const int32_t whole = static_cast<int32_t>(x);
        const float fraction = x - static_cast<float>(whole);
        const Segment& segment = segments_[std::min(whole, PointCount - 2)];
        return static_cast<float>((segment.low + segment.rise * fraction) * limit);
    }

    // The block loops: SSE2 everywhere, AVX2 where the processor has it. Both do the
    // operations of sample() in its order, so they give the same bits.
    enum class Loop { Sse2, Avx2 };

    // out[i] = sample(in[i], shape[i], limit[i]) for i below count, with the loop chosen at
    // construction.
    void run(const float* in, const float* shape, const float* limit, float* out,
             int32_t count) const {
        (this->*loop_)(in, shape, limit, out, count);
    }
    // The same with the given loop; Avx2 only where cpu::hasAvx2().
    void run(Loop loop, const float* in, const float* shape, const float* limit, float* out,
             int32_t count) const {
        (this->*(loop == Loop::Avx2 ? &SoftClipCurve::runAvx2 : &SoftClipCurve::runSse2))(
            in, shape, limit, out, count);
    }

private:
    void runSse2(const float* in, const float* shape, const float* limit, float* out,
                 int32_t count) const;
    void runAvx2(const float* in, const float* shape, const float* limit, float* out,
                 int32_t count) const;

    // Segment k of the curve: entry k and the rise to entry k + 1.
    struct alignas(16) Segment {
        double low;
        double rise;
    };
    std::array<Segment, PointCount - 1> segments_;
    void (SoftClipCurve::*loop_)(const float*, const float*, const float*, float*, int32_t) const;
};

}  // namespace audio_modules

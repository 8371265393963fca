#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace audio_modules {

// The levels of one channel: the largest magnitude at the samples, the samples beyond full
// scale, and the peak between the samples as well as at them: the largest magnitude of the
// signal oversampled four times by windowed-sinc interpolation, which is what a converter's
// output reaches. Only stretches that could raise that above both the peak so far and full
// scale are interpolated, so a render that never nears full scale costs nothing.
class TruePeakMeter {
public:
    static constexpr int Taps = 12;  // per phase, centred on the point interpolated

    void add(const float* samples, int32_t count);
    float samplePeak() const { return samplePeak_; }
    int64_t beyondFullScale() const { return beyondFullScale_; }
    double peak() const { return peak_; }

private:
    std::array<float, Taps> before_{};  // the interpolation's span before the next block
    std::vector<float> history_;        // that span, then the block, when interpolating
    float samplePeak_ = 0.0f;
    int64_t beyondFullScale_ = 0;
    double peak_ = 0.0;
};

}  // namespace audio_modules

#pragma once

#include <cstdint>
#include <vector>

namespace audio_modules {

// The peak of one channel between its samples as well as at them: the largest magnitude of
// the signal oversampled four times by windowed-sinc interpolation, which is what a
// converter's output reaches. Only stretches that could raise it above both the peak so far
// and full scale are interpolated, so a render that never nears full scale costs nothing.
class TruePeakMeter {
public:
    TruePeakMeter();
    void add(const float* samples, int32_t count);
    double peak() const { return peak_; }

private:
    std::vector<float> history_;  // the interpolation's span before the block, then the block
    double peak_ = 0.0;
};

}  // namespace audio_modules

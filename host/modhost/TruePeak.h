#pragma once

#include <cstdint>
#include <vector>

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
    static constexpr int Taps = 12;  // per phase, centred on the point interpolated
    std::vector<float> history_;     // the last Taps samples, then the block's
    double peak_ = 0.0;
};

#include "TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace audio_modules {

namespace {

constexpr int Phases = 4;
constexpr int Taps = 12;  // per phase, centred on the point interpolated

// Windowed-sinc interpolation filters for the points a quarter, a half and three quarters of
// a sample past the middle of Taps samples; the samples themselves are phase 0.
struct InterpolationFilters {
    std::array<std::array<double, Taps>, Phases - 1> taps{};
    double gain = 0.0;  // the largest sum of magnitudes: how far a phase can exceed its input

    InterpolationFilters() {
        for (int phase = 1; phase < Phases; ++phase) {
            double sum = 0.0;
            for (int n = 0; n < Taps; ++n) {
                const double t = n - (Taps / 2 - 1) - static_cast<double>(phase) / Phases;
                const double sinc = std::sin(M_PI * t) / (M_PI * t);
                const double window = 0.5 + 0.5 * std::cos(M_PI * t / (Taps / 2 + 1));
                taps[phase - 1][n] = sinc * window;
                sum += std::fabs(taps[phase - 1][n]);
            }
            gain = std::max(gain, sum);
        }
    }
};

const InterpolationFilters Filters;

}  // namespace

TruePeakMeter::TruePeakMeter() : history_(Taps, 0.0f) {}

void TruePeakMeter::add(const float* samples, int32_t count) {
    float loudest = 0.0f;
    for (int32_t i = 0; i < count; ++i) loudest = std::max(loudest, std::fabs(samples[i]));
    peak_ = std::max(peak_, static_cast<double>(loudest));
    const float before = *std::max_element(history_.begin(), history_.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    });
    const double reach = std::max(loudest, std::fabs(before)) * Filters.gain;
    history_.insert(history_.end(), samples, samples + count);
    if (reach > std::max(peak_, 1.0)) {
        // Between samples m and m + 1, for every m whose window lies in the history.
        for (size_t m = Taps / 2 - 1; m + Taps / 2 + 1 <= history_.size(); ++m) {
            const float* window = history_.data() + m - (Taps / 2 - 1);
            for (const auto& phase : Filters.taps) {
                double value = 0.0;
                for (int n = 0; n < Taps; ++n) value += phase[n] * window[n];
                peak_ = std::max(peak_, std::fabs(value));
            }
        }
    }
    history_.erase(history_.begin(), history_.end() - Taps);
}

}  // namespace audio_modules

#include "TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace audio_modules {

namespace {

constexpr int Phases = 4;
constexpr int Taps = TruePeakMeter::Taps;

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

// The largest magnitude and the count beyond full scale, in two sets of four lanes (vectors
// of one SSE2 register: the compiler splits wider comparisons into scalar ones). A NaN is
// passed over as std::max passes it over, so the lanes' order does not change the result.
void measure(const float* samples, int32_t count, float& loudest, int64_t& beyond) {
    constexpr int Lanes = 4, Sets = 2;
    using Floats = float __attribute__((vector_size(4 * Lanes)));
    using Ints = int32_t __attribute__((vector_size(4 * Lanes)));
    const Floats fullScale = Floats{} + 1.0f;
    Floats peaks[Sets] = {};
    Ints overs[Sets] = {};
    int32_t i = 0;
    for (; i + Lanes * Sets <= count; i += Lanes * Sets) {
        for (int set = 0; set < Sets; ++set) {
            Ints bits;
            std::memcpy(&bits, samples + i + set * Lanes, sizeof bits);
            const Ints magnitudeBits = bits & 0x7FFFFFFF;
            const Floats magnitude = reinterpret_cast<Floats>(magnitudeBits);
            const Ints louder = peaks[set] < magnitude;  // all ones where true, never for a NaN
            const Ints peakBits =
                (louder & magnitudeBits) | (~louder & reinterpret_cast<Ints>(peaks[set]));
            peaks[set] = reinterpret_cast<Floats>(peakBits);
            overs[set] -= magnitude > fullScale;
        }
    }
    for (int set = 0; set < Sets; ++set) {
        for (int lane = 0; lane < Lanes; ++lane) {
            loudest = std::max(loudest, peaks[set][lane]);
            beyond += overs[set][lane];
        }
    }
    for (; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        loudest = std::max(loudest, magnitude);
        beyond += magnitude > 1.0f;
    }
}

}  // namespace

void TruePeakMeter::add(const float* samples, int32_t count) {
    float loudest = 0.0f;
    measure(samples, count, loudest, beyondFullScale_);
    samplePeak_ = std::max(samplePeak_, loudest);
    peak_ = std::max(peak_, static_cast<double>(loudest));
    const float before = *std::max_element(before_.begin(), before_.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    });
    const double reach = std::max(loudest, std::fabs(before)) * Filters.gain;
    if (reach > std::max(peak_, 1.0)) {
        history_.assign(before_.begin(), before_.end());
        history_.insert(history_.end(), samples, samples + count);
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
    // The last Taps samples of the span and the block.
    if (count >= Taps) {
        std::copy(samples + count - Taps, samples + count, before_.begin());
    } else {
        std::copy(before_.begin() + count, before_.end(), before_.begin());
        std::copy(samples, samples + count, before_.end() - count);
    }
}

}  // namespace audio_modules

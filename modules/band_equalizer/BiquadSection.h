#pragma once

#include <cstdint>
#include <cstring>

namespace audio_modules {

// The parameters of a design, each its own type, so that two arguments swapped do not compile.
struct Frequency {
    explicit constexpr Frequency(float hertz) : hertz(hertz) {}
    float hertz;
};
struct Gain {
    explicit constexpr Gain(float decibels) : decibels(decibels) {}
    float decibels;
};
// A shelf's slope S: 1 is the steepest slope without a bump.
struct Slope {
    explicit constexpr Slope(float value) : value(value) {}
    float value;
};
// A peak's width: twice its bandwidth in octaves.
struct Bandwidth {
    explicit constexpr Bandwidth(float value) : value(value) {}
    float value;
};
struct SampleRate {
    explicit constexpr SampleRate(float hertz) : hertz(hertz) {}
    float hertz;
};

// One second-order filter section,
//   H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (a0 + a1·z⁻¹ + a2·z⁻²),
// with the shelving and peaking designs of the Audio EQ Cookbook (A = 10^(gain/40); shelves
// through the slope S, peaks through a bandwidth in a hyperbolic sine).
//
// Every stored value is single precision; the arithmetic between two roundings runs in long
// double (x87, 80-bit), so designs and processing belong under fp::NearestEnvironment.
class BiquadSection {
public:
    // As a design computed them.
    struct Coefficients {
        float a0, a1, a2;  // denominator
        float b0, b1, b2;  // numerator
    };
    // Divided by a0, as the per-sample run uses them.
    struct Normalised {
        float b0, b1, b2, a1, a2;
    };

    // The last two inputs and outputs, x1 and y1 the most recent.
    struct History {
        float x1 = 0.0f, x2 = 0.0f;
        float y1 = 0.0f, y2 = 0.0f;
    };

    // Zeroes the history; the coefficients stay.
    void clear();
    // Out of line, so that a caller's change of the x87 precision stays around the call.
    float processSample(float x);
    // What processSample does, inline, for loops that run several sections.
    float step(float x) {
        const float y = output(normalised_, x, history_.x1, history_.x2, history_.y1, history_.y2);
        history_ = {x, history_.x1, y, history_.y1};
        return y;
    }
    // The section's one formula: the next output from an input and the history. Inline, for
    // loops that interleave several sections' recursions.
    static float output(const Normalised& n, float x, float x1, float x2, float y1, float y2) {
        using Extended = long double;
        const Extended y = ((Extended(n.b2) * x2 + Extended(n.b0) * x) + Extended(n.b1) * x1) -
                           Extended(n.a1) * y1 - Extended(n.a2) * y2;
        return static_cast<float>(y);
    }
    // Clears the history when a value that is not finite has entered it, so it cannot stay.
    // Tested on the bits: inline, and without the x87's classification of each value.
    void clearIfNotFinite() {
        const History& h = history_;
        if (!(isFinite(h.x1) && isFinite(h.x2) && isFinite(h.y1) && isFinite(h.y2))) clear();
    }

    // The designs, prototype H(s) then the bilinear transform at w = 2π·frequency / rate; A =
    // 10^(gain/40), 1/Q from the slope or the bandwidth. The history is left alone.
    // H(s) = A·(s² + (√A/Q)·s + A) / (A·s² + (√A/Q)·s + 1), 1/Q = √((A + 1/A)·(1/S − 1) + 2)
    void designLowShelf(Frequency frequency, Gain gain, Slope slope, SampleRate rate);
    // H(s) = A·(A·s² + (√A/Q)·s + 1) / (s² + (√A/Q)·s + A), 1/Q = √((A + 1/A)·(1/S − 1) + 2)
    void designHighShelf(Frequency frequency, Gain gain, Slope slope, SampleRate rate);
    // H(s) = (s² + (A/Q)·s + 1) / (s² + s/(A·Q) + 1), 1/Q = 2·sinh(ln 2/4 · bandwidth · w/sin w)
    void designPeak(Frequency frequency, Gain gain, Bandwidth bandwidth, SampleRate rate);
    void normalise();
    // At most how loud the section would ring from its history if its input fell silent now.
    float ringingPeak() const;

    const Coefficients& coefficients() const { return raw_; }
    const Normalised& normalised() const { return normalised_; }
    History& history() { return history_; }

private:
    static bool isFinite(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & 0x7F800000u) != 0x7F800000u;
    }

    // A pass-through until the first design.
    Coefficients raw_{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    History history_;
    Normalised normalised_{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

// x limited to [lo, hi], computed without comparisons as (lo + hi + |x − lo| − |x − hi|) / 2;
// the roundings leave the limits a little off: clampRange(0, 0.0001, 0.999) is 0.000099987.
float clampRange(float x, float lo, float hi);

// Conversions of a control pin's value v (v · 10 volts) into design parameters.
float pinToHz(float v, float sampleRate);  // one volt per octave, 5 volts at 440 Hz
float pinToSlope(float v);                 // 0.0001 to 0.999
float pinToBandwidth(float v);             // 0.0004 to 3.996
float pinToGain(float v);                  // one decibel per volt, −24 to +24
// 10^(decibels/20), as the designs compute their powers.
float amplitudeOf(Gain gain);

}  // namespace audio_modules

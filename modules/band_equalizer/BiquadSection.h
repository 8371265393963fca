#pragma once

// One second-order filter section,
//   H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (a0 + a1·z⁻¹ + a2·z⁻²),
// with the shelving and peaking designs of the Audio EQ Cookbook (A = 10^(gain/40); shelves
// through the slope S, peaks through a bandwidth in a hyperbolic sine).
//
// Every stored value is single precision; the arithmetic between two roundings runs in long
// double (x87, 80-bit), so designs and processing belong under fp::ExtendedPrecision.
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

    // Zeroes the history; the coefficients stay.
    void clear();
    float processSample(float x);
    // Clears the history when a value that is not finite has entered it, so it cannot stay.
    void clearIfNotFinite();

    // Frequency and sample rate in hertz, gain in decibels. The state is left alone.
    void designLowShelf(float frequency, float gain, float slope, float sampleRate);
    void designHighShelf(float frequency, float gain, float slope, float sampleRate);
    void designPeak(float frequency, float gain, float bandwidth, float sampleRate);
    void normalise();

    const Coefficients& coefficients() const { return raw_; }
    const Normalised& normalised() const { return normalised_; }

private:
    // A pass-through until the first design.
    Coefficients raw_{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    float x1_ = 0.0f, x2_ = 0.0f;  // last two inputs, x1 the most recent
    float y1_ = 0.0f, y2_ = 0.0f;  // last two outputs, y1 the most recent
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

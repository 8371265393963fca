// BiquadSection: the three designs measured from their impulse responses, their limits, the
// pin conversions and the section's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "BiquadSection.h"
#include "FloatingPointGuard.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

// Measures a second-order filter section from outside, by the samples it returns and by the
// coefficients it exposes. Most tests build a section with designed(), feed it through run(), and
// compare the output, or a gain derived from it, with what the design asked for. Gain is found in
// two independent ways: magnitudeDb() sums a measured impulse response at one frequency, while
// largestMagnitude() solves for the maximum from the normalised coefficients alone. A section
// carries its history from one run to the next, so tests that need an undisturbed reference copy
// it before running.
constexpr float Rate = 44100.0f;
constexpr double Pi = 3.14159265358979323846;
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

enum class Design { LowShelf, Peak, HighShelf };

// `shape` becomes a Slope for the shelves and a Bandwidth for the peak, so that one table or loop
// can cover all three designs. The section returned has processed no samples yet.
BiquadSection designed(Design design, float frequency, float gain, float shape, float rate = Rate) {
    // Held until the return, so that the coefficients are computed in the guard's floating-point
    // environment and not in the caller's. run() sets up its own in the same way.
    fp::NearestEnvironment extended;
    BiquadSection section;
    switch (design) {
        case Design::LowShelf:
            section.designLowShelf(Frequency(frequency), Gain(gain), Slope(shape),
                                   SampleRate(rate));
            break;
        case Design::Peak:
            section.designPeak(Frequency(frequency), Gain(gain), Bandwidth(shape),
                               SampleRate(rate));
            break;
        case Design::HighShelf:
            section.designHighShelf(Frequency(frequency), Gain(gain), Slope(shape),
                                    SampleRate(rate));
            break;
    }
    return section;
}

// Takes the section by reference and advances its history: a second call continues where the first
// stopped. Pass a copy if the section is still needed as it was.
std::vector<float> run(BiquadSection& section, const std::vector<float>& input) {
    fp::NearestEnvironment extended;
    std::vector<float> output;
    for (float x : input) output.push_back(section.processSample(x));
    return output;
}

// |H| at `frequency`, from the section's impulse response.
double magnitudeDb(BiquadSection section, double frequency, double rate = Rate) {
    // The parameter is a copy, so the caller's history stays untouched. The copy must start at
    // rest, though, or old ringing would mix with the response. The 65536 samples, about 1.5 s at
    // 44.1 kHz, have to hold practically the whole tail, since whatever follows is cut off.
    const std::vector<float> h = run(section, impulse(1 << 16));
    std::complex<double> sum = 0.0;
    const double w = 2.0 * Pi * frequency / rate;
    for (size_t n = 0; n < h.size(); ++n) {
        // One term of the Fourier sum, h[n]·e^(−jωn). The frequency may be any value, not just a
        // multiple of rate/65536; at 880 Hz and 44.1 kHz, ω is about 0.125 radians a sample.
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    }
    return 20.0 * std::log10(std::abs(sum));
}

// Compares bits, not values: +0 and −0 differ, and no tolerance hides a small change of a
// parameter. Both the raw and the normalised set must match.
bool sameCoefficients(const BiquadSection& a, const BiquadSection& b) {
    return std::memcmp(&a.coefficients(), &b.coefficients(), sizeof(BiquadSection::Coefficients)) ==
               0 &&
           std::memcmp(&a.normalised(), &b.normalised(), sizeof(BiquadSection::Normalised)) == 0;
}

// Each parameter is its own type: neither a swap nor a bare number reaches a design.
template <typename... Arguments>
constexpr bool DesignsPeak =
    std::is_invocable_v<decltype(&BiquadSection::designPeak), BiquadSection&, Arguments...>;
// The accepted call matters as much as the refused ones: if the trait were false for everything,
// the refusals below would still hold.
static_assert(DesignsPeak<Frequency, Gain, Bandwidth, SampleRate>);
static_assert(!DesignsPeak<Gain, Frequency, Bandwidth, SampleRate>);
static_assert(!DesignsPeak<Frequency, Gain, Slope, SampleRate>);
static_assert(!DesignsPeak<float, float, float, float>);
static_assert(!std::is_invocable_v<decltype(&BiquadSection::designLowShelf), BiquadSection&,
                                   Frequency, Gain, Bandwidth, SampleRate>);

// At 0 dB numerator and denominator coincide and cancel, whatever the frequency and shape, so the
// output must follow the input to within rounding.
TEST(BiquadSection, ZeroDecibelsPassesTheSignalInEveryDesign) {
    const std::vector<float> x = noise(4096);
    for (Design design : {Design::LowShelf, Design::Peak, Design::HighShelf}) {
        for (float frequency : {30.0f, 1000.0f, 15000.0f}) {
            for (float shape : {0.1f, 1.0f}) {
                BiquadSection section = designed(design, frequency, 0.0f, shape);
                // Compared exactly and before normalisation: equal b0 and a0 mean a leading gain
                // of exactly 1.
                EXPECT_EQ(section.coefficients().b0, section.coefficients().a0);
                const std::vector<float> y = run(section, x);
                for (size_t i = 0; i < x.size(); ++i) {
                    ASSERT_NEAR(y[i], x[i], 1e-6f)
                        << static_cast<int>(design) << " at " << frequency << " Hz, sample " << i;
                }
            }
        }
    }
}

TEST(BiquadSection, ShelvesAndPeaksHaveTheirMagnitudes) {
    // Float fields take float literals: an inexact conversion is not folded under
    // -frounding-math, and such a table must not depend on that.
    struct Case {
        Design design;
        float frequency, gain, shape;
        // The tolerance is in decibels. It is tight, 0.01, where the probe is the design frequency
        // itself, and wider out on the plateaus and skirts, where the response only approaches its
        // final value.
        double probe, expectedDb, tolerance;
    };
    const Case cases[] = {
        {Design::LowShelf, 880, 12, 1, 50, 12, 0.1},
        {Design::LowShelf, 880, 12, 1, 15000, 0, 0.1},
        {Design::LowShelf, 880, 12, 1, 880, 6, 0.01},  // half the gain at the midpoint
        {Design::LowShelf, 880, -9, 0.5f, 20, -9, 0.1},
        {Design::HighShelf, 880, 12, 1, 15000, 12, 0.1},
        {Design::HighShelf, 880, 12, 1, 50, 0, 0.1},
        {Design::HighShelf, 880, 12, 1, 880, 6, 0.01},
        {Design::HighShelf, 5000, -18, 0.3f, 20000, -18, 0.3},
        {Design::Peak, 1000, 12, 1, 1000, 12, 0.01},
        {Design::Peak, 1000, 12, 1, 500, 0, 1},
        {Design::Peak, 1000, 12, 1, 2000, 0, 1},
        {Design::Peak, 3000, -20, 0.5f, 3000, -20, 0.01},
    };
    for (const Case& c : cases) {
        // Both calls use the default rate; they have to agree, or the probe would fall on another
        // frequency.
        const double db = magnitudeDb(designed(c.design, c.frequency, c.gain, c.shape), c.probe);
        EXPECT_NEAR(db, c.expectedDb, c.tolerance)
            << static_cast<int>(c.design) << " " << c.frequency << " Hz " << c.gain << " dB "
            << c.shape << ", at " << c.probe << " Hz";
    }
}

TEST(BiquadSection, DesignsWithinTheirFrequencyAndShapeLimits) {
    struct Case {
        float frequency, shape;      // as asked
        float asFrequency, asShape;  // as designed
    };
    // Each row pairs a request with another that must give the same bits. At 44.1 kHz the upper
    // limit is 0.98·22050 = 21609 Hz, so 21700, 22050 and 30000 all end there; 5 and 10 both lie
    // under the lower limit. NaN lands on the lower limit, for frequency and shape alike.
    const Case cases[] = {
        {0.5f, 0.5f, 1.0f, 0.5f},          {NaN, 0.5f, 1.0f, 0.5f},
        {-40.0f, 0.5f, 1.0f, 0.5f},        {30000.0f, 0.5f, 22050.0f, 0.5f},
        {21700.0f, 0.5f, 22050.0f, 0.5f},  {5.0f, 0.5f, 10.0f, 0.5f},
        {1000.0f, 0.0f, 1000.0f, 0.0001f}, {1000.0f, NaN, 1000.0f, 0.0001f},
        {1000.0f, 3.0f, 1000.0f, 1.0f},    {1000.0f, 1.2f, 1000.0f, 1.0f},
    };
    for (Design design : {Design::LowShelf, Design::Peak, Design::HighShelf}) {
        for (const Case& c : cases) {
            EXPECT_TRUE(sameCoefficients(designed(design, c.frequency, 6.0f, c.shape),
                                         designed(design, c.asFrequency, 6.0f, c.asShape)))
                << static_cast<int>(design) << " " << c.frequency << " Hz, " << c.shape;
        }
        // The ends of the band lie at 98 % of half the rate and, at 44.1 kHz, at about 14 Hz.
        EXPECT_FALSE(sameCoefficients(designed(design, 21500.0f, 6.0f, 0.5f),
                                      designed(design, 22050.0f, 6.0f, 0.5f)));
        // 15 Hz is just above the lower limit and 10 Hz below it, so they must differ. The table
        // alone would also pass with a limit set too high.
        EXPECT_FALSE(sameCoefficients(designed(design, 15.0f, 6.0f, 0.5f),
                                      designed(design, 10.0f, 6.0f, 0.5f)));
    }
}

// The largest |H| over all frequencies. On the unit circle |B|² and |A|² are quadratics P and
// Q in c = cos ω; P/Q is largest at c = ±1 or where P'Q − PQ' vanishes, itself a quadratic.
double largestMagnitude(const BiquadSection::Normalised& n) {
    using Wide = long double;
    // Widened before any arithmetic, because narrow designs put the poles close to the unit
    // circle, where Q is a small difference of larger terms.
    const Wide b0 = n.b0, b1 = n.b1, b2 = n.b2, a1 = n.a1, a2 = n.a2;
    // From |b0 + b1·e^(−jω) + b2·e^(−2jω)|² with cos 2ω = 2c² − 1; the constant b0² + b1² + b2² −
    // 2·b0·b2 folds into (b0 − b2)² + b1². The denominator is the same with 1, a1, a2. A section
    // that passes its input, b0 = 1 and the rest 0, gives P = Q = 1.
    const Wide p0 = (b0 - b2) * (b0 - b2) + b1 * b1, p1 = 2 * b1 * (b0 + b2), p2 = 4 * b0 * b2;
    const Wide q0 = (1 - a2) * (1 - a2) + a1 * a1, q1 = 2 * a1 * (1 + a2), q2 = 4 * a2;
    auto squared = [&](Wide c) {
        const Wide q = q0 + q1 * c + q2 * c * c;
        // A Q that is zero, negative through rounding, or NaN counts as an infinite gain, so that
        // it fails the caller's bound.
        return q > 0 ? (p0 + p1 * c + p2 * c * c) / q : std::numeric_limits<Wide>::infinity();
    };
    Wide largest = std::max(squared(-1), squared(1));
    // Coefficients of u·c² + v·c + w = P'Q − PQ'. The cubic terms, 2·p2·q2 each, cancel.
    const Wide u = p2 * q1 - p1 * q2, v = 2 * (p2 * q0 - p0 * q2), w = p1 * q0 - p0 * q1;
    std::vector<Wide> stationary;
    // With u = 0 the equation is linear, and with v = 0 as well there is no isolated root: the two
    // ends already give the maximum. A negative discriminant likewise leaves only the ends.
    if (u != 0) {
        const Wide d = v * v - 4 * u * w;
        if (d >= 0) stationary = {(-v + std::sqrt(d)) / (2 * u), (-v - std::sqrt(d)) / (2 * u)};
    } else if (v != 0) {
        stationary = {-w / v};
    }
    for (Wide c : stationary) {
        // Only c strictly between −1 and 1 is the cosine of a frequency not yet tried; other roots
        // belong to no real frequency.
        if (c > -1 && c < 1) largest = std::max(largest, squared(c));
    }
    return static_cast<double>(std::sqrt(largest));
}

// Both roots of z² + a1·z + a2 lie inside the unit circle exactly when these three conditions
// hold; the last two are the polynomial at z = 1 and z = −1. For a1 = −1.9, a2 = 0.95 they read
// 0.95 < 1, 0.05 > 0 and 3.85 > 0. A NaN coefficient fails.
bool isStable(const BiquadSection::Normalised& n) {
    const double a1 = n.a1, a2 = n.a2;
    return a2 < 1 && 1 + a1 + a2 > 0 && 1 - a1 + a2 > 0;
}

// Every control value reaches a design through these ranges; the sweep goes well past them.
TEST(BiquadSection, EveryDesignIsStableAndWithinThreeDecibelsOfItsGainAtAnyRate) {
    const float rates[] = {8000, 16000, 22050, 44100, 48000, 96000, 192000, 768000};
    const float shapes[] = {0.0001f, 0.0004f, 0.001f, 0.01f, 0.1f, 0.5f, 1.0f};
    // 3 dB as a factor, about 1.413, with a millionth added for rounding.
    const double margin = std::pow(10.0, 3.0 / 20.0) * (1 + 1e-6);
    for (float rate : rates) {
        std::vector<float> frequencies;
        for (int32_t i = 0; i <= 120; ++i) {
            // Geometric steps from 1 Hz to four times the rate, so requests run far past both
            // limits.
            frequencies.push_back(static_cast<float>(std::pow(4.0 * rate, i / 120.0)));
        }
        // The geometric steps are some 10 % apart, too coarse near the upper limit. These add 21
        // even steps from 90 % to 100 % of half the rate, crossing the 98 % mark.
        for (int32_t i = 0; i <= 20; ++i) frequencies.push_back(rate / 2 * (0.9f + 0.005f * i));
        for (Design design : {Design::LowShelf, Design::Peak, Design::HighShelf}) {
            for (float frequency : frequencies) {
                for (int32_t decibels = -24; decibels <= 24; decibels += 2) {
                    const float gain = static_cast<float>(decibels);
                    // A cut still passes the rest of the spectrum at 0 dB, so the largest gain
                    // expected is never below 1: −24 dB asks for 1, +6 dB for about 2.
                    const double asked = std::max(1.0, std::pow(10.0, decibels / 20.0));
                    for (float shape : shapes) {
                        const BiquadSection section =
                            designed(design, frequency, gain, shape, rate);
                        const double largest = largestMagnitude(section.normalised());
                        ASSERT_TRUE(isStable(section.normalised()) && largest <= asked * margin)
                            << static_cast<int>(design) << " at " << frequency << " Hz of " << rate
                            << ", " << gain << " dB, shape " << shape << ": "
                            << 20 * std::log10(largest / asked) << " dB above";
                    }
                }
            }
        }
    }
}

// Near half the rate the designs stop at 98 % of it, where a peak is wide and still finite.
TEST(BiquadSection, PeakAtTheTopOfTheBandIsFiniteAndKeepsItsGain) {
    BiquadSection top = designed(Design::Peak, 22050.0f, 12.0f, 1.0f);
    for (float value : {top.normalised().b0, top.normalised().b1, top.normalised().b2,
                        top.normalised().a1, top.normalised().a2}) {
        EXPECT_TRUE(std::isfinite(value));
    }
    // The request was for 22050 Hz, but the peak sits at the limit, 21609 Hz, so it is measured
    // there.
    EXPECT_NEAR(magnitudeDb(top, 0.98 * 22050.0), 12.0, 0.05);
    EXPECT_NEAR(magnitudeDb(top, 0.0), 0.0, 0.05);
    // The probe shows that the peak reaches 12 dB, a factor of 3.98; this shows that the response
    // exceeds it nowhere else.
    EXPECT_NEAR(largestMagnitude(top.normalised()), std::pow(10.0, 12.0 / 20.0), 0.01);
}

// What the section rings with once its input falls silent, against running it on silence.
TEST(BiquadSection, RingingPeakBoundsTheOutputOnceTheInputFallsSilent) {
    struct Case {
        Design design;
        float frequency, gain, shape;
    };
    const Case cases[] = {
        {Design::LowShelf, 40, 12, 1},      {Design::LowShelf, 200, -18, 0.0001f},
        {Design::HighShelf, 9000, 9, 0.3f}, {Design::HighShelf, 30, -6, 0.01f},
        {Design::Peak, 50, 24, 0.01f},      {Design::Peak, 3000, -24, 1},
        {Design::Peak, 21000, 6, 1},        {Design::Peak, 500, 12, 0.0004f},
    };
    for (const Case& c : cases) {
        BiquadSection section = designed(c.design, c.frequency, c.gain, c.shape);
        // Only fills the history; the output is not needed.
        run(section, noise(5000, 0.5f, 77));
        // Has to be read before the silent run below, which lets the history decay and would leave
        // a smaller bound.
        const double bound = section.ringingPeak();
        double peak = 0;
        for (float y : run(section, std::vector<float>(1 << 18))) {
            peak = std::max(peak, static_cast<double>(std::fabs(y)));
        }
        EXPECT_GE(bound, peak) << static_cast<int>(c.design) << " at " << c.frequency << " Hz";
        // Keeps the bound useful: one that is merely huge would pass the check above. The added
        // 1e-30 leaves room when the measured peak is zero or vanishingly small.
        EXPECT_LE(bound, 16 * peak + 1e-30) << static_cast<int>(c.design) << " at " << c.frequency;
    }
}

// Demands exact equality, where the 0 dB designs are allowed a tolerance.
TEST(BiquadSection, PassesTheSignalBeforeItsFirstDesign) {
    BiquadSection section;
    const std::vector<float> x = noise(256);
    EXPECT_EQ(run(section, x), x);
}

TEST(BiquadSection, ClearKeepsTheCoefficientsAndForgetsTheHistory) {
    BiquadSection used = designed(Design::Peak, 500.0f, 9.0f, 0.7f);
    // Copied before the noise, so that it holds the coefficients together with an unused history.
    const BiquadSection fresh = used;
    run(used, noise(100));
    used.clear();
    EXPECT_TRUE(sameCoefficients(used, fresh));
    BiquadSection reference = fresh;
    // Any history left by the noise would ring on into the impulse response and make the two
    // differ.
    EXPECT_EQ(run(used, impulse(50)), run(reference, impulse(50)));
}

TEST(BiquadSection, ClearsAHistoryThatIsNotFinite) {
    // 3e38 is itself finite but close to the largest float, about 3.4e38. Whether or not the
    // boosted sums overflow, the outputs afterwards must be finite.
    for (float bad : {NaN, std::numeric_limits<float>::infinity(), 3e38f}) {
        BiquadSection section = designed(Design::LowShelf, 100.0f, 24.0f, 1.0f);
        // The bad value goes in twice, so that both remembered inputs hold it.
        run(section, {0.1f, bad, bad});
        section.clearIfNotFinite();
        // Without the clearing, a NaN among the remembered outputs would feed back into each later
        // one.
        for (float y : run(section, noise(64))) ASSERT_TRUE(std::isfinite(y)) << bad;
    }
    // A finite history is left as it is.
    BiquadSection kept = designed(Design::LowShelf, 100.0f, 6.0f, 1.0f);
    BiquadSection reference = kept;
    run(kept, noise(10));
    // Both sections take the same noise and so hold the same history; only `kept` then gets the
    // call, and any change it made would show in the impulse response.
    run(reference, noise(10));
    kept.clearIfNotFinite();
    EXPECT_EQ(run(kept, impulse(8)), run(reference, impulse(8)));
}

TEST(PinConversions, GiveTheirValues) {
    struct Case {
        const char* what;
        float actual, expected, tolerance;
    };
    // A tenth of pin range is an octave around 440 Hz at 0.5: 0.9 gives 440·2⁴ = 7040. Zero would
    // give 13.75 Hz and is raised to 20; 2 is lowered to the rate. Gain is ten times the pin
    // within ±24 dB, and bandwidth four times the pin. A tolerance of 0 demands the exact float.
    const Case cases[] = {
        {"clampRange(0, 0.0001, 0.999)", clampRange(0.0f, 0.0001f, 0.999f), 0.000099987f, 5e-10f},
        {"clampRange inside", clampRange(0.5f, 0.0f, 1.0f), 0.5f, 0.0f},
        {"clampRange below", clampRange(-7.0f, -2.0f, 3.0f), -2.0f, 0.0f},
        {"clampRange above", clampRange(9.0f, -2.0f, 3.0f), 3.0f, 0.0f},
        {"pinToHz(0.5)", pinToHz(0.5f, Rate), 440.0f, 0.0f},
        {"pinToHz(0.4)", pinToHz(0.4f, Rate), 220.0f, 0.0f},
        {"pinToHz(0.3)", pinToHz(0.3f, Rate), 110.0f, 0.0f},
        {"pinToHz(0.6)", pinToHz(0.6f, Rate), 880.0f, 0.0f},
        {"pinToHz(0.9)", pinToHz(0.9f, Rate), 7040.0f, 0.0f},
        {"pinToHz(0)", pinToHz(0.0f, Rate), 20.0f, 0.0f},
        {"pinToHz(2)", pinToHz(2.0f, Rate), Rate, 0.0f},
        {"pinToGain(0)", pinToGain(0.0f), 0.0f, 0.0f},
        {"pinToGain(0.1)", pinToGain(0.1f), 1.0f, 1e-6f},
        {"pinToGain(3)", pinToGain(3.0f), 24.0f, 4e-6f},
        {"pinToGain(-3)", pinToGain(-3.0f), -24.0f, 4e-6f},
        {"pinToBandwidth(0.3)", pinToBandwidth(0.3f), 1.2f, 2e-7f},
        {"pinToSlope(0.8)", pinToSlope(0.8f), 0.8f, 1e-7f},
        {"pinToSlope(1)", pinToSlope(1.0f), 0.999f, 1e-7f},
        {"pinToSlope(0)", pinToSlope(0.0f), 0.0001f, 2e-8f},
        // Far past the ranges, where the sums of the limit would lose them.
        {"clampRange(1e30, 0.0001, 0.999)", clampRange(1e30f, 0.0001f, 0.999f), 0.999f, 2e-4f},
        {"clampRange(-inf, 0.0001, 0.999)", clampRange(-Inf, 0.0001f, 0.999f), 0.0001f, 2e-4f},
        {"pinToSlope(inf)", pinToSlope(Inf), 0.999f, 2e-4f},
        {"pinToBandwidth(-1e30)", pinToBandwidth(-1e30f), 0.0004f, 8e-4f},
        {"pinToGain(1e30)", pinToGain(1e30f), 24.0f, 0.01f},
        {"pinToGain(-inf)", pinToGain(-Inf), -24.0f, 0.01f},
        {"pinToHz(1e30)", pinToHz(1e30f, Rate), Rate, 1.0f},
        {"pinToHz(inf)", pinToHz(Inf, Rate), Rate, 1.0f},
        {"pinToHz(-inf)", pinToHz(-Inf, Rate), 20.0f, 0.01f},
        {"pinToHz(-3e38)", pinToHz(-3e38f, Rate), 20.0f, 0.01f},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.actual, c.expected, c.tolerance) << c.what;
    // The limit returns slightly less than its lower bound here, 0.000099987 for 0.0001. Replacing
    // it with a comparing clamp such as std::clamp would return the bound itself and fail.
    EXPECT_NE(clampRange(0.0f, 0.0001f, 0.999f), 0.0001f);
}

}  // namespace

}  // namespace audio_modules

#include "BiquadSection.h"

#include <algorithm>
#include <cmath>

#include "RoundedElementary.h"

namespace audio_modules {

namespace {

using Extended = long double;

float single(Extended value) { return static_cast<float>(value); }

// The double-precision library functions on a widened single value, rounded back. MinGW's pow
// and sinh cost about ten times glibc's, which in turn beat the x87 path of rounded::, so the
// Windows build takes that path for them (the same bits) and the Linux build the library. So
// with sin and cos, which MinGW takes together from the x87's fsincos at twice glibc's cost.
#ifdef _WIN32
void sineAndCosine(float x, float& sine, float& cosine) { rounded::sineAndCosine(x, sine, cosine); }
float hyperbolicSine(float x) { return rounded::sinh(x); }
float powerOf10(float x) { return rounded::powerOf10(x); }
float powerOf2(float x) { return rounded::powerOf2(x); }
#else
void sineAndCosine(float x, float& sine, float& cosine) {
    sine = static_cast<float>(std::sin(static_cast<double>(x)));
    cosine = static_cast<float>(std::cos(static_cast<double>(x)));
}
float hyperbolicSine(float x) { return static_cast<float>(std::sinh(static_cast<double>(x))); }
float powerOf10(float x) { return static_cast<float>(std::pow(10.0, static_cast<double>(x))); }
float powerOf2(float x) { return static_cast<float>(std::pow(2.0, static_cast<double>(x))); }
#endif
float squareRoot(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

constexpr float TwoPi = 6.2831855f;
// The band of frequencies, in radians per sample, in which a design with single-precision
// coefficients stays a stable section within a fraction of a decibel of its curve. Above the
// top, near half the rate, shelves put their poles on z = -1 and a peak's width term overflows;
// below the bottom, cos w rounds too close to 1 for the poles near z = 1 to be placed. The top
// is 98 % of half the rate; the bottom lies under 20 Hz at every rate up to 48 kHz.
constexpr float LowestAngle = 0.002f;
constexpr float HighestAngle = 3.0787609f;        // 0.98·π
constexpr float PeakBandwidthScale = 0.1732868f;  // ln 2 / 4
constexpr float SmallestShape = 0.0001f;
constexpr float LargestShape = 1.0f;

// The terms every design starts from.
struct DesignStart {
    float w;  // frequency in radians per sample
    float c;  // cos w
    float s;  // sin w
    float a;  // A = 10^(gain / 40)
    float p;  // slope or bandwidth, limited
};

// shape: the slope or the bandwidth.
DesignStart startDesign(Frequency frequency, Gain gain, float shape, SampleRate rate) {
    const float sampleRate = rate.hertz;
    float f = frequency.hertz;
    if (!(f >= 1.0f)) f = 1.0f;
    DesignStart start{};
    start.w = single(Extended(f) * TwoPi / sampleRate);
    // An angle outside the band, from any rate a host may set, is taken to its nearer end.
    if (!(start.w >= LowestAngle)) {
        start.w = LowestAngle;
    } else if (start.w > HighestAngle) {
        start.w = HighestAngle;
    }
    sineAndCosine(start.w, start.s, start.c);
    start.a = powerOf10(single(Extended(gain.decibels) / 40));
    start.p = shape;
    if (!(start.p >= SmallestShape)) {
        start.p = SmallestShape;
    } else if (start.p > LargestShape) {
        start.p = LargestShape;
    }
    return start;
}

// The terms the two shelves share: 2·√A·α = sin w · √((A² + 1)/S − (A − 1)²).
struct ShelfTerms {
    float a, am, ap;  // A, A − 1, A + 1
    float q;          // 2·√A·α
    float apc;        // (A + 1)·cos w
    float u, v;       // (A + 1) − (A − 1)·cos w and (A − 1)·cos w + (A + 1)
};

ShelfTerms shelfTerms(const DesignStart& start) {
    ShelfTerms t{};
    const Extended a = start.a;
    t.a = start.a;
    t.am = single(a - 1);
    t.ap = single(a + 1);
    t.q = squareRoot(single((a * a + 1) / start.p - Extended(t.am) * t.am));
    t.q = single(Extended(t.q) * start.s);
    const float amc = single(Extended(t.am) * start.c);
    t.apc = single(Extended(t.ap) * start.c);
    t.u = single(Extended(t.ap) - amc);
    t.v = single(Extended(amc) + t.ap);
    return t;
}

// Whether a section with these coefficients is stable and nowhere louder than a peak of
// A = 10^(gain/40) asks, A² or 1, by more than 3 dB. With c = cos ω the squared magnitudes of
// numerator and denominator on the unit circle are quadratics P(c) and Q(c); the section holds
// when G²·Q(c) − P(c) ≥ 0 over [−1, 1], G² = 2·max(1, A⁴), a quadratic tested at both ends
// and at its vertex. Every step is exact or nearly so in extended precision.
bool holdsPeak(const BiquadSection::Normalised& n, float a) {
    const Extended b0 = n.b0, b1 = n.b1, b2 = n.b2, a1 = n.a1, a2 = n.a2;
    if (!(a2 < 1 && 1 + a1 + a2 > 0 && 1 - a1 + a2 > 0)) return false;
    const Extended gain4 = Extended(a) * a * a * a;
    const Extended bound = 2 * (gain4 > 1 ? gain4 : 1);
    const Extended r0 = bound * ((1 - a2) * (1 - a2) + a1 * a1) - ((b0 - b2) * (b0 - b2) + b1 * b1);
    const Extended r1 = bound * 2 * a1 * (1 + a2) - 2 * b1 * (b0 + b2);
    const Extended r2 = bound * 4 * a2 - 4 * b0 * b2;
    if (r0 + r1 + r2 < 0 || r0 - r1 + r2 < 0) return false;
    if (r2 > 0) {
        const Extended vertex = -r1 / (2 * r2);
        if (vertex > -1 && vertex < 1 && r0 - r1 * r1 / (4 * r2) < 0) return false;
    }
    return true;
}

}  // namespace

void BiquadSection::clear() { history_ = History{}; }

float BiquadSection::processSample(float x) { return step(x); }

void BiquadSection::designLowShelf(Frequency frequency, Gain gain, Slope slope, SampleRate rate) {
    const ShelfTerms t = shelfTerms(startDesign(frequency, gain, slope.value, rate));
    const Extended a = t.a;
    raw_.b0 = single(a * (Extended(t.u) + t.q));
    raw_.b1 = single(2 * a * (Extended(t.am) - t.apc));
    raw_.b2 = single(a * (Extended(t.u) - t.q));
    raw_.a0 = single(Extended(t.v) + t.q);
    raw_.a1 = single(-2 * (Extended(t.apc) + t.am));
    raw_.a2 = single(Extended(t.v) - t.q);
    normalise();
}

void BiquadSection::designHighShelf(Frequency frequency, Gain gain, Slope slope, SampleRate rate) {
    const ShelfTerms t = shelfTerms(startDesign(frequency, gain, slope.value, rate));
    const Extended a = t.a;
    raw_.b0 = single(a * (Extended(t.v) + t.q));
    raw_.b1 = single(-2 * a * (Extended(t.am) + t.apc));
    raw_.b2 = single(a * (Extended(t.v) - t.q));
    raw_.a0 = single(Extended(t.u) + t.q);
    raw_.a1 = single(2 * (Extended(t.am) - t.apc));
    raw_.a2 = single(Extended(t.u) - t.q);
    normalise();
}

void BiquadSection::designPeak(Frequency frequency, Gain gain, Bandwidth bandwidth,
                               SampleRate rate) {
    const DesignStart start = startDesign(frequency, gain, bandwidth.value, rate);
    // A narrow peak at a low frequency needs its poles and zeros nearer the unit circle than
    // single precision can place them, which may leave it unstable or ringing far above its
    // gain. Such a peak is widened, an octave of bandwidth at a time, until its section holds.
    for (float width = start.p;; width = std::min(2 * width, LargestShape)) {
        const float x = single(Extended(width) * start.w * PeakBandwidthScale / start.s);
        const float alpha = single(Extended(start.s) * hyperbolicSine(x));
        const float h = single(Extended(alpha) * start.a);
        const float k = single(Extended(alpha) / start.a);
        raw_.b0 = single(1 + Extended(h));
        raw_.b1 = single(-2 * Extended(start.c));
        raw_.b2 = single(1 - Extended(h));
        raw_.a0 = single(1 + Extended(k));
        raw_.a1 = raw_.b1;
        raw_.a2 = single(1 - Extended(k));
        normalise();
        if (width == LargestShape || holdsPeak(normalised_, start.a)) return;
    }
}

void BiquadSection::normalise() {
    const Extended a0 = raw_.a0;
    normalised_.b0 = single(raw_.b0 / a0);
    normalised_.b1 = single(raw_.b1 / a0);
    normalised_.b2 = single(raw_.b2 / a0);
    normalised_.a1 = single(raw_.a1 / a0);
    normalised_.a2 = single(raw_.a2 / a0);
}

float BiquadSection::ringingPeak() const {
    constexpr Extended Euler = 2.71828182845904523536L;
    const Normalised& n = normalised_;
    const Extended a1 = n.a1, a2 = n.a2;
    // The output if the input fell silent now: z0 and z1, then z(k) = −a1·z(k−1) − a2·z(k−2).
    const Extended z0 = Extended(n.b1) * history_.x1 + Extended(n.b2) * history_.x2 -
                        a1 * history_.y1 - a2 * history_.y2;
    const Extended z1 = Extended(n.b2) * history_.x1 - a1 * z0 - a2 * history_.y1;
    // Bounds of z(k) for k ≥ 2 from y(−1) = z1 and y(−2) = z0 of the free recursion.
    const Extended y1 = z1, y2 = z0;
    Extended peak;
    const Extended discriminant = a1 * a1 - 4 * a2;
    if (discriminant < 0) {
        // Poles r·e^±jθ: y(n) = R·r^n·cos(nθ + φ), and y1² + a1·y1·y2 + a2·y2² = R²·sin²θ.
        const Extended energy = (y1 * y1 + a1 * y1 * y2 + a2 * y2 * y2) * a2 / (a2 - a1 * a1 / 4);
        peak = energy > 0 ? std::sqrt(energy) : 0;
    } else if (discriminant > 0) {
        // Real poles p and q: y(n) = A·p^n + B·q^n, A = p²·(y1 − q·y2)/(p − q) and B alike.
        const Extended root = std::sqrt(discriminant);
        const Extended p = (-a1 + root) / 2, q = (-a1 - root) / 2;
        peak = (p * p * std::fabs(y1 - q * y2) + q * q * std::fabs(y1 - p * y2)) / root;
    } else {
        // A double pole p: y(n) = (C + D·n)·p^n, and n·|p|^n is at most 1/(e·(1 − |p|)).
        const Extended p = -a1 / 2;
        const Extended d = p * y1 - p * p * y2;
        const Extended c = 2 * p * y1 - p * p * y2;
        peak = std::fabs(c) + std::fabs(d) / ((1 - std::fabs(p)) * Euler);
    }
    return single(std::max({std::fabs(z0), std::fabs(z1), peak}));
}

float clampRange(float x, float lo, float hi) {
    // Far outside the range the differences below would swallow the limits (1e30 would come
    // out as 0, infinity as NaN); there x is first brought nearer, where it rounds as before.
    const float reach = single(std::fabs(Extended(hi) - lo) * 1024);
    const float top = single(Extended(hi) + reach);
    const float bottom = single(Extended(lo) - reach);
    if (x > top) {
        x = top;
    } else if (x < bottom) {
        x = bottom;
    }
    const float d1 = single(std::fabs(Extended(single(Extended(x) - lo))));
    const float d2 = single(std::fabs(Extended(single(Extended(x) - hi))));
    float s = single(Extended(lo) + hi + d1);
    s = single(Extended(s) - d2);
    return single(Extended(s) * 0.5L);
}

// Beyond ±80 volts every frequency lies outside any range: the limit keeps 2^e finite.
constexpr float FarthestCut = 8.0f;

float pinToHz(float v, float sampleRate) {
    if (v > FarthestCut) {
        v = FarthestCut;
    } else if (v < -FarthestCut) {
        v = -FarthestCut;
    }
    const float t = single(Extended(v) * 10);
    const float e = single(Extended(t) - 5);
    const float h = single(Extended(powerOf2(e)) * 440);
    return clampRange(h, 20.0f, sampleRate);
}

float pinToSlope(float v) { return clampRange(v, SmallestShape, 0.999f); }

float pinToBandwidth(float v) { return single(Extended(clampRange(v, SmallestShape, 0.999f)) * 4); }

float pinToGain(float v) { return single(Extended(clampRange(v, -2.4f, 2.4f)) * 10); }

float amplitudeOf(Gain gain) { return powerOf10(single(Extended(gain.decibels) / 20)); }

}  // namespace audio_modules

#include "BiquadSection.h"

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
    if (!(f >= 1.0f)) {
        f = 1.0f;
    } else {
        const float half = single(Extended(sampleRate) / 2);
        if (f > half) f = half;
    }
    DesignStart start{};
    start.w = single(Extended(f) * TwoPi / sampleRate);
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

bool allFinite(const BiquadSection::Coefficients& k) {
    return std::isfinite(k.a0) && std::isfinite(k.a1) && std::isfinite(k.a2) &&
           std::isfinite(k.b0) && std::isfinite(k.b1) && std::isfinite(k.b2);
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
    const float x = single(Extended(start.p) * start.w * PeakBandwidthScale / start.s);
    const float alpha = single(Extended(start.s) * hyperbolicSine(x));
    const float h = single(Extended(alpha) * start.a);
    const float k = single(Extended(alpha) / start.a);
    raw_.b0 = single(1 + Extended(h));
    raw_.b1 = single(-2 * Extended(start.c));
    raw_.b2 = single(1 - Extended(h));
    raw_.a0 = single(1 + Extended(k));
    raw_.a1 = raw_.b1;
    raw_.a2 = single(1 - Extended(k));
    if (!allFinite(raw_)) {
        // Close to half the sample rate sin w vanishes and α overflows. As α grows the section
        // tends to A²·(1 − z⁻²)/(1 − z⁻²): the band's gain at every frequency.
        raw_ = {1.0f, 0.0f, 0.0f, single(Extended(start.a) * start.a), 0.0f, 0.0f};
    }
    normalise();
}

void BiquadSection::normalise() {
    const Extended a0 = raw_.a0;
    normalised_.b0 = single(raw_.b0 / a0);
    normalised_.b1 = single(raw_.b1 / a0);
    normalised_.b2 = single(raw_.b2 / a0);
    normalised_.a1 = single(raw_.a1 / a0);
    normalised_.a2 = single(raw_.a2 / a0);
}

float clampRange(float x, float lo, float hi) {
    const float d1 = single(std::fabs(Extended(single(Extended(x) - lo))));
    const float d2 = single(std::fabs(Extended(single(Extended(x) - hi))));
    float s = single(Extended(lo) + hi + d1);
    s = single(Extended(s) - d2);
    return single(Extended(s) * 0.5L);
}

float pinToHz(float v, float sampleRate) {
    const float t = single(Extended(v) * 10);
    const float e = single(Extended(t) - 5);
    const float h = single(Extended(powerOf2(e)) * 440);
    return clampRange(h, 20.0f, sampleRate);
}

float pinToSlope(float v) { return clampRange(v, SmallestShape, 0.999f); }

float pinToBandwidth(float v) { return single(Extended(clampRange(v, SmallestShape, 0.999f)) * 4); }

float pinToGain(float v) { return single(Extended(clampRange(v, -2.4f, 2.4f)) * 10); }

}  // namespace audio_modules

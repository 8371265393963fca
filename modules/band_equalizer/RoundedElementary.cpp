#include "RoundedElementary.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "FloatingPointGuard.h"

namespace audio_modules {

namespace rounded {
namespace {

using Extended = long double;

constexpr Extended Log2Of10 = 3.32192809488736234787031942948939018L;
constexpr Extended Log2OfE = 1.44269504088896340735992468100189214L;

// The x87's transcendental steps: 2^y − 1 for |y| ≤ 1, and x·2^n for an integer n.
Extended exp2Minus1(Extended y) {
    Extended r;
    __asm__("f2xm1" : "=t"(r) : "0"(y));
    return r;
}
Extended scaled(Extended x, Extended n) {
    Extended r;
    __asm__("fscale" : "=t"(r) : "0"(x), "u"(n));
    return r;
}
Extended roundedToInteger(Extended y) {
    Extended r;
    __asm__("frndint" : "=t"(r) : "0"(y));
    return r;
}

// 2^y for |y| ≤ 2^14: y = n + f with n an integer and |f| ≤ 1, both exact.
Extended exp2(Extended y) {
    const Extended n = roundedToInteger(y);
    return scaled(exp2Minus1(y - n) + 1, n);
}

// The extended arithmetic above is only as accurate as claimed at full 64-bit precision.
bool fullPrecision() {
    constexpr uint16_t mask = fp::X87PrecisionMask;
    return (fp::x87ControlWord() & mask) == mask;
}

// How far, in double units, a boundary of single-precision rounding may lie from the
// computed value before the library is asked: far more than the errors of both values.
constexpr uint64_t Margin = uint64_t{1} << 20;

// value as a single, when it is a normal single and no rounding boundary (a single value,
// which the directed modes round to, or the midpoint of two, which rounding to nearest turns
// on) lies within Margin double units; false otherwise. Boundaries lie every 2^28 units.
bool roundSafely(Extended value, float& result) {
    const double d = static_cast<double>(value);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const uint64_t exponent = (bits >> 52) & 0x7FF;
    if (exponent < 1023 - 125 || exponent > 1023 + 126) return false;
    const uint64_t offset = bits & ((uint64_t{1} << 28) - 1);
    if (offset < Margin || offset > (uint64_t{1} << 28) - Margin) return false;
    result = static_cast<float>(d);
    return true;
}

// sin r and cos r for |r| up to a little beyond π/4, from their Taylor series to the terms in
// r^15 and r^16, whose remainders there lie below 2^-53 of the value. The coefficients are
// constant expressions, so the compiler rounds them, to nearest, whatever -frounding-math.
constexpr double SineTerms[] = {
    -1.0 / 6,        1.0 / 120,        -1.0 / 5040,          1.0 / 362880,
    -1.0 / 39916800, 1.0 / 6227020800, -1.0 / 1307674368000, 1.0 / 355687428096000};
constexpr double CosineTerms[] = {
    -1.0 / 2,       1.0 / 24,        -1.0 / 720,         1.0 / 40320,
    -1.0 / 3628800, 1.0 / 479001600, -1.0 / 87178291200, 1.0 / 20922789888000};

void sineAndCosineNearZero(double r, double& sine, double& cosine) {
    const double z = r * r;
    double s = SineTerms[7];
    double c = CosineTerms[7];
#pragma GCC unroll 7
    for (int32_t k = 6; k >= 0; --k) {
        s = SineTerms[k] + z * s;
        c = CosineTerms[k] + z * c;
    }
    sine = r + r * z * s;
    cosine = 1.0 + z * c;
}

// sinh x for |x| ≤ 1 from its Taylor series to the term in x^19, whose remainder lies below
// 2^-64 of the value.
constexpr double HyperbolicSineTerms[] = {1.0 / 6,
                                          1.0 / 120,
                                          1.0 / 5040,
                                          1.0 / 362880,
                                          1.0 / 39916800,
                                          1.0 / 6227020800,
                                          1.0 / 1307674368000,
                                          1.0 / 355687428096000,
                                          1.0 / 121645100408832000};

double sinhNearZero(double x) {
    const double z = x * x;
    double s = HyperbolicSineTerms[8];
#pragma GCC unroll 8
    for (int32_t k = 7; k >= 0; --k) s = HyperbolicSineTerms[k] + z * s;
    return x + x * z * s;
}

}  // namespace

float powerOf10(float exponent) {
    float result;
    if (std::fabs(exponent) <= 30.0f && fullPrecision() &&
        roundSafely(exp2(Extended(exponent) * Log2Of10), result)) {
        return result;
    }
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

float powerOf2(float exponent) {
    float result;
    if (std::fabs(exponent) <= 120.0f && fullPrecision() &&
        roundSafely(exp2(Extended(exponent)), result)) {
        return result;
    }
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}

float sinh(float x) {
    const float magnitude = std::fabs(x);
    float result;
    // Up to 1 the series in double precision, faster than the x87's steps; beyond,
    // (E − 1/E)/2 with E = e^x from the x87, which loses little to cancellation there.
    if (magnitude >= 0x1p-20f && magnitude <= 1.0f) {
        if (roundSafely(sinhNearZero(x), result)) return result;
    } else if (magnitude > 1.0f && magnitude <= 80.0f && fullPrecision()) {
        const Extended e = exp2(Extended(magnitude) * Log2OfE);
        if (roundSafely((e - 1 / e) / 2, result)) return x < 0 ? -result : result;
    }
    return static_cast<float>(std::sinh(static_cast<double>(x)));
}

void sineAndCosine(float x, float& sine, float& cosine) {
    // From 2^-12 to 3.9 (the designs' angles reach π): x = k·π/2 + r with k = 0, 1 or 2 and
    // |r| ≤ π/4, a little more where the rounding of k's product goes the other way. k·HalfPi
    // is exact, and so is x − k·HalfPi (the two lie within a factor of 2); the rest of π/2 adds
    // one rounding. So r is accurate to about 2^-52 of itself, and the results are so too near
    // the zeros of sin and cos.
    constexpr double HalfPi = 1.5707963267948966;
    constexpr double HalfPiRest = 6.123233995736766e-17;
    constexpr double ByHalfPi = 1 / HalfPi;
    const double w = x;
    if (w >= 0x1p-12 && w <= 3.9) {
        const int32_t k = static_cast<int32_t>(w * ByHalfPi + 0.5);
        const double r = (w - k * HalfPi) - k * HalfPiRest;
        double s;
        double c;
        sineAndCosineNearZero(r, s, c);
        const double sin = k == 0 ? s : k == 1 ? c : -s;
        const double cos = k == 0 ? c : k == 1 ? -s : -c;
        if (roundSafely(sin, sine) && roundSafely(cos, cosine)) return;
    }
    sine = static_cast<float>(std::sin(w));
    cosine = static_cast<float>(std::cos(w));
}

}  // namespace rounded

}  // namespace audio_modules

#include "RoundedElementary.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return (word & 0x0300) == 0x0300;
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
    if (magnitude >= 0x1p-20f && magnitude <= 80.0f && fullPrecision()) {
        // sinh x = (u + u/(u + 1))/2 with u = e^x − 1, which the x87 gives without
        // cancellation where |x·log2 e| ≤ 1; beyond, (E − 1/E)/2 with E = e^x loses little.
        const Extended y = Extended(magnitude) * Log2OfE;
        Extended s;
        if (y <= 1) {
            const Extended u = exp2Minus1(y);
            s = (u + u / (u + 1)) / 2;
        } else {
            const Extended e = exp2(y);
            s = (e - 1 / e) / 2;
        }
        if (roundSafely(s, result)) return x < 0 ? -result : result;
    }
    return static_cast<float>(std::sinh(static_cast<double>(x)));
}

}  // namespace rounded

}  // namespace audio_modules

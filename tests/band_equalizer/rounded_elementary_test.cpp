// The rounded pow, sinh, sin and cos against the library functions they stand for, bit for bit,
// over dense grids of single-precision inputs and random ones, on the platform the test runs on.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "FloatBits.h"
#include "FloatingPointGuard.h"
#include "RoundedElementary.h"

namespace audio_modules {

namespace {

float libraryPowerOf10(float e) { return static_cast<float>(std::pow(10.0, double(e))); }
float libraryPowerOf2(float e) { return static_cast<float>(std::pow(2.0, double(e))); }
float librarySinh(float x) { return static_cast<float>(std::sinh(double(x))); }
float librarySine(float x) { return static_cast<float>(std::sin(double(x))); }
float libraryCosine(float x) { return static_cast<float>(std::cos(double(x))); }
float fastSine(float x) {
    float sine, cosine;
    rounded::sineAndCosine(x, sine, cosine);
    return sine;
}
float fastCosine(float x) {
    float sine, cosine;
    rounded::sineAndCosine(x, sine, cosine);
    return cosine;
}

// Every stride-th single from lo up to hi, both signs, then random bit patterns: each compared
// with the library's result, at the x87 precision the designs run at.
template <typename Fast, typename Library>
void expectLibraryBits(Fast fast, Library library, float lo, float hi, uint32_t stride) {
    fp::NearestEnvironment extended;
    int64_t compared = 0;
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t bits = bitsOf(lo); bits <= bitsOf(hi); bits += stride) {
            const float x = fromBits(bits | sign);
            ASSERT_EQ(bitsOf(fast(x)), bitsOf(library(x))) << x;
            ++compared;
        }
    }
    std::mt19937 generator(17);
    for (int32_t i = 0; i < 200000; ++i) {
        const float x = fromBits(generator());
        ASSERT_EQ(bitsOf(fast(x)), bitsOf(library(x))) << x;
    }
    EXPECT_GT(compared, 100000);
}

TEST(RoundedElementary, PowerOf10GivesTheLibraryBits) {
    // The gains' exponents lie within ±0.6.
    expectLibraryBits(rounded::powerOf10, libraryPowerOf10, 0x1p-24f, 0.6f, 97);
    expectLibraryBits(rounded::powerOf10, libraryPowerOf10, 0.6f, 40.0f, 1013);
}

TEST(RoundedElementary, PowerOf2GivesTheLibraryBits) {
    expectLibraryBits(rounded::powerOf2, libraryPowerOf2, 0x1p-24f, 130.0f, 211);
}

TEST(RoundedElementary, SinhGivesTheLibraryBits) {
    expectLibraryBits(rounded::sinh, librarySinh, 0x1p-24f, 90.0f, 211);
}

TEST(RoundedElementary, SineAndCosineGiveTheLibraryBits) {
    // The designs' angles lie from about 1.4e-4 to π; the faster road ends at 3.9.
    expectLibraryBits(fastSine, librarySine, 0x1p-24f, 5.0f, 23);
    expectLibraryBits(fastCosine, libraryCosine, 0x1p-24f, 5.0f, 23);
    // Near the zeros of cos and sin, every single.
    for (float zero : {1.5707964f, 3.1415927f}) {
        expectLibraryBits(fastSine, librarySine, zero - 0.01f, zero + 0.01f, 1);
        expectLibraryBits(fastCosine, libraryCosine, zero - 0.01f, zero + 0.01f, 1);
    }
}

// Under every rounding mode and at the x87's 53-bit precision the results stay the library's.
TEST(RoundedElementary, FollowTheLibraryUnderEveryRounding) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (bool full : {true, false}) {
            const uint16_t saved = fp::x87ControlWord();
            std::fesetround(mode);
            if (!full) fp::setX87ControlWord(static_cast<uint16_t>((saved & ~0x0300) | 0x0200));
            const uint32_t step = 40009;
            for (uint32_t bits = bitsOf(0x1p-20f); bits <= bitsOf(80.0f); bits += step) {
                const float x = fromBits(bits);
                const float e = x - 40.0f;
                const float f10 = rounded::powerOf10(e / 50), l10 = libraryPowerOf10(e / 50);
                const float f2 = rounded::powerOf2(e), l2 = libraryPowerOf2(e);
                const float fs = rounded::sinh(x), ls = librarySinh(x);
                const float w = x / 20;
                float sine, cosine;
                rounded::sineAndCosine(w, sine, cosine);
                const float lsine = librarySine(w), lcosine = libraryCosine(w);
                fp::setX87ControlWord(saved);
                std::fesetround(FE_TONEAREST);
                ASSERT_EQ(bitsOf(f10), bitsOf(l10)) << e << " mode " << mode << " " << full;
                ASSERT_EQ(bitsOf(f2), bitsOf(l2)) << e << " mode " << mode << " " << full;
                ASSERT_EQ(bitsOf(fs), bitsOf(ls)) << x << " mode " << mode << " " << full;
                ASSERT_EQ(bitsOf(sine), bitsOf(lsine)) << w << " mode " << mode << " " << full;
                ASSERT_EQ(bitsOf(cosine), bitsOf(lcosine)) << w << " mode " << mode << " " << full;
                std::fesetround(mode);
                if (!full) {
                    fp::setX87ControlWord(static_cast<uint16_t>((saved & ~0x0300) | 0x0200));
                }
            }
            fp::setX87ControlWord(saved);
            std::fesetround(FE_TONEAREST);
        }
    }
}

}  // namespace

}  // namespace audio_modules

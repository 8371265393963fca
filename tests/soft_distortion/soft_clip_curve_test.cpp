// SoftClipCurve on its own: the shape of the curve under the rounding the module runs it in,
// and the vector loop against the per-sample call under every rounding mode.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "FloatBits.h"
#include "FloatingPointGuard.h"
#include "ProcessorFeatures.h"
#include "SoftClipCurve.h"
#include "SpecialInputs.h"

namespace audio_modules {

namespace {

// The curve's operations rounded as the module rounds them.
float clipped(const SoftClipCurve& curve, float in, float shape, float limit) {
    fp::TowardZeroEnvironment towardZero;
    return curve.sample(in, shape, limit);
}

// Inputs from −1.25 to 1.25 in steps of 2^-14: every table point and many between them.
std::vector<float> sweep() {
    std::vector<float> inputs;
    for (int32_t k = -20480; k <= 20480; ++k) inputs.push_back(std::ldexp(float(k), -14));
    return inputs;
}

TEST(SoftClipCurve, StaysWithinTheLimit) {
    const SoftClipCurve curve;
    for (float limit : {0.3f, 1.0f, 7.5f}) {
        for (float shape : {0.05f, 0.5f, 1.0f, 40.0f}) {
            for (float in : sweep()) {
                ASSERT_LE(std::fabs(clipped(curve, in, shape, limit)), limit)
                    << in << " " << shape << " " << limit;
            }
        }
    }
}

TEST(SoftClipCurve, RisesWithTheInput) {
    const SoftClipCurve curve;
    for (float shape : {0.05f, 0.5f, 1.0f, 3.0f}) {
        float previous = -std::numeric_limits<float>::infinity();
        for (float in : sweep()) {
            const float out = clipped(curve, in, shape, 0.8f);
            ASSERT_GE(out, previous) << "in " << in << " shape " << shape;
            previous = out;
        }
    }
}

// Odd up to the roundings: 1 + p and 1 − p do not round alike, so the two sides may differ
// in their last bits.
TEST(SoftClipCurve, IsOddUpToItsRoundings) {
    const SoftClipCurve curve;
    for (float shape : {0.05f, 0.5f, 1.0f}) {
        for (float in : sweep()) {
            ASSERT_NEAR(clipped(curve, -in, shape, 1.0f), -clipped(curve, in, shape, 1.0f), 2e-6f)
                << "in " << in << " shape " << shape;
        }
    }
}

// Linear interpolation between points 1/512 apart in shape · in is within h²/8 · max|f''|
// = 100 · 0.77 / (8 · 512²) ≈ 3.7e-5 of limit · tanh(10 · shape · in).
TEST(SoftClipCurve, FollowsTheHyperbolicTangent) {
    const SoftClipCurve curve;
    for (float limit : {0.5f, 1.0f, -0.3f}) {
        for (float shape : {0.25f, 1.0f, -0.8f}) {
            for (float in : sweep()) {
                const double expected = limit * std::tanh(10.0 * shape * in);
                ASSERT_NEAR(clipped(curve, in, shape, limit), expected, 4e-5 * std::fabs(limit))
                    << "in " << in << " shape " << shape << " limit " << limit;
            }
        }
    }
}

TEST(SoftClipCurve, HitsItsTablePointsAndSaturates) {
    const SoftClipCurve curve;
    for (int32_t k = 0; k < SoftClipCurve::PointCount; ++k) {
        const float u = std::ldexp(float(k - 512), -9);
        ASSERT_EQ(clipped(curve, u, 1.0f, 1.0f), static_cast<float>(std::tanh(10.0 * u))) << k;
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float in : {1.0f, 2.5f, 1e30f, inf}) {
        EXPECT_EQ(clipped(curve, in, 1.0f, 0.7f), 0.7f) << in;
        EXPECT_EQ(clipped(curve, -in, 1.0f, 0.7f), -0.7f) << in;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(clipped(curve, nan, 1.0f, 0.7f), 0.0f);
    EXPECT_EQ(clipped(curve, 0.5f, nan, 0.7f), 0.0f);
    EXPECT_EQ(clipped(curve, inf, 0.0f, 0.7f), 0.0f);
}

TEST(SoftClipCurve, BlockLoopGivesEverySampleOfThePerSampleCall) {
    const SoftClipCurve curve;
    constexpr int32_t size = 67;
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> signal(-1.5f, 1.5f);
    std::uniform_real_distribution<float> control(-1.2f, 1.2f);
    std::vector<float> in(size), shape(size), limit(size);
    for (int32_t i = 0; i < size; ++i) {
        in[i] = i % 5 == 0 ? SpecialInputs[(i / 5) % 7] : signal(generator);
        shape[i] = i % 7 == 3 ? SpecialInputs[(i / 7) % 7] : control(generator);
        limit[i] = control(generator);
    }
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (int32_t offset : {0, 1, 3}) {
            for (int32_t count = 0; count <= size - offset; ++count) {
                std::vector<float> out(size + 1, -7.0f);
                std::fesetround(mode);
                curve.run(&in[offset], &shape[offset], &limit[offset], &out[offset], count);
                std::vector<float> expected(size + 1, -7.0f);
                for (int32_t i = offset; i < offset + count; ++i) {
                    expected[i] = curve.sample(in[i], shape[i], limit[i]);
                }
                std::fesetround(FE_TONEAREST);
                for (int32_t i = 0; i <= size; ++i) {
                    ASSERT_EQ(out[i], expected[i]) << "mode " << mode << " offset " << offset
                                                   << " count " << count << " sample " << i;
                    // Bit for bit in the module's mode; rounding downward, the two paths can
                    // give zeros of opposite signs where x is NaN.
                    if (mode == FE_TOWARDZERO) {
                        ASSERT_EQ(std::signbit(out[i]), std::signbit(expected[i])) << i;
                    }
                }
            }
        }
    }
}

// The two loops over the same blocks, compared bit for bit.
void expectLoopsAgree(const SoftClipCurve& curve, const std::vector<float>& in,
                      const std::vector<float>& shape, const std::vector<float>& limit, int mode) {
    const auto count = static_cast<int32_t>(in.size());
    std::vector<float> sse2(count), avx2(count);
    std::fesetround(mode);
    curve.run(SoftClipCurve::Loop::Sse2, in.data(), shape.data(), limit.data(), sse2.data(), count);
    curve.run(SoftClipCurve::Loop::Avx2, in.data(), shape.data(), limit.data(), avx2.data(), count);
    std::fesetround(FE_TONEAREST);
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(bitsOf(avx2[i]), bitsOf(sse2[i]))
            << "mode " << mode << " in " << bitsOf(in[i]) << " shape " << bitsOf(shape[i])
            << " limit " << bitsOf(limit[i]);
    }
}

// Every pattern of a float's top 16 bits, each with four patterns of the low 16, as the
// signal, as Shape and as Limit, beside ordinary values; then random bit patterns.
TEST(SoftClipCurve, Avx2LoopGivesTheBitsOfTheSse2Loop) {
    if (!cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const SoftClipCurve curve;
    const uint32_t lows[] = {0x0000, 0x0001, 0x8000, 0xFFFF};
    const float ordinary[] = {1.0f, 0.7f, -0.35f, 3.0f, 1e-3f};
    std::vector<float> patterns;
    for (uint32_t top = 0; top <= 0xFFFF; ++top) {
        for (uint32_t low : lows) patterns.push_back(fromBits(top << 16 | low));
    }
    const auto size = patterns.size();
    std::vector<float> others(size);
    for (std::size_t i = 0; i < size; ++i) others[i] = ordinary[i % std::size(ordinary)];
    std::vector<float> others2(others.rbegin(), others.rend());
    for (int mode : {FE_TOWARDZERO, FE_TONEAREST}) {
        expectLoopsAgree(curve, patterns, others, others2, mode);
        expectLoopsAgree(curve, others, patterns, others2, mode);
        expectLoopsAgree(curve, others2, others, patterns, mode);
    }
    std::mt19937 generator(23);
    std::vector<float> in(size), shape(size), limit(size);
    for (std::size_t i = 0; i < size; ++i) {
        in[i] = fromBits(generator());
        shape[i] = fromBits(generator());
        limit[i] = fromBits(generator());
    }
    expectLoopsAgree(curve, in, shape, limit, FE_TOWARDZERO);
}

// Every count from 0 to 67 at several offsets: the AVX2 loop's tails and the eight-wide
// steps write what the SSE2 loop writes, and nothing beyond.
TEST(SoftClipCurve, Avx2LoopAgreesAtEveryCount) {
    if (!cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const SoftClipCurve curve;
    constexpr int32_t size = 67 + 7;
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> value(-1.3f, 1.3f);
    std::vector<float> in(size), shape(size), limit(size);
    for (int32_t i = 0; i < size; ++i) {
        in[i] = value(generator);
        shape[i] = value(generator);
        limit[i] = value(generator);
    }
    fp::TowardZeroEnvironment towardZero;
    for (int32_t offset : {0, 1, 3, 7}) {
        for (int32_t count = 0; count <= 67; ++count) {
            std::vector<float> sse2(size + 1, -7.0f), avx2(size + 1, -7.0f);
            curve.run(SoftClipCurve::Loop::Sse2, &in[offset], &shape[offset], &limit[offset],
                      &sse2[offset], count);
            curve.run(SoftClipCurve::Loop::Avx2, &in[offset], &shape[offset], &limit[offset],
                      &avx2[offset], count);
            for (int32_t i = 0; i <= size; ++i) {
                ASSERT_EQ(bitsOf(avx2[i]), bitsOf(sse2[i]))
                    << "offset " << offset << " count " << count << " sample " << i;
            }
        }
    }
}

}  // namespace

}  // namespace audio_modules

// EqualizerCascade: its pipelined run, in each of its loops, against the plainest cascade of the
// same sections, one sample through the five after the other, bit for bit, in blocks of every
// length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CheckedPipeline.h"
#include "EqualizerCascade.h"
#include "FloatingPointGuard.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

constexpr float Rate = 44100.0f;

struct BandDesign {
    float hertz, shape, decibels;
};

// Band 0 a low shelf, band 4 a high shelf, the others peaks.
EqualizerCascade designed(const BandDesign (&bands)[EqualizerCascade::SectionCount]) {
    fp::NearestEnvironment extended;
    EqualizerCascade cascade;
    for (int32_t k = 0; k < EqualizerCascade::SectionCount; ++k) {
        const BandDesign& b = bands[k];
        BiquadSection& section = cascade.section(k);
        const Frequency cut(b.hertz);
        const Gain gain(b.decibels);
        const SampleRate rate(Rate);
        if (k == 0) {
            section.designLowShelf(cut, gain, Slope(b.shape), rate);
        } else if (k == EqualizerCascade::SectionCount - 1) {
            section.designHighShelf(cut, gain, Slope(b.shape), rate);
        } else {
            section.designPeak(cut, gain, Bandwidth(b.shape), rate);
        }
    }
    return cascade;
}

// The reference: each sample through the five sections in turn, then flushed.
class PlainCascade {
public:
    explicit PlainCascade(const EqualizerCascade& cascade) {
        for (int32_t k = 0; k < EqualizerCascade::SectionCount; ++k) {
            sections_[k] = cascade.section(k);
        }
    }
    void run(const float* in, float* out, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            float x = in[i];
            for (BiquadSection& section : sections_) x = section.processSample(x);
            out[i] = (x + 1e-18f) - 1e-18f;
        }
    }
    BiquadSection& section(int32_t k) { return sections_[k]; }

private:
    BiquadSection sections_[EqualizerCascade::SectionCount];
};

bool sameBits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

bool sameHistories(EqualizerCascade& cascade, PlainCascade& plain) {
    for (int32_t k = 0; k < EqualizerCascade::SectionCount; ++k) {
        if (!sameBits(&cascade.section(k).history(), &plain.section(k).history(),
                      sizeof(BiquadSection::History))) {
            return false;
        }
    }
    return true;
}

const BandDesign BandSettings[][EqualizerCascade::SectionCount] = {
    // as the module opens, every band boosted or cut
    {{110, 0.8f, 9}, {220, 1.2f, -6}, {220, 1.2f, 12}, {220, 1.2f, -3}, {880, 0.8f, 6}},
    // spread over the range, steep and wide
    {{40, 1, 24}, {300, 0.1f, -24}, {2500, 3.9f, 18}, {9000, 0.5f, -12}, {15000, 0.3f, 24}},
    // peaks and a shelf at and past the top of the designs' band, a narrow peak widened
    {{20, 0.0001f, -24}, {22050, 1, 12}, {1000, 0.0004f, 24}, {21000, 2, -24}, {22050, 1, -24}},
};

// The loops this processor has: every one must give the plain cascade's bits.
std::vector<EqualizerCascade::Loop> loops() {
    std::vector<EqualizerCascade::Loop> all = {EqualizerCascade::Loop::Extended};
    if (checked::hasAvx2Loop()) all.push_back(EqualizerCascade::Loop::Avx2);
    if (checked::hasAvx512Loop()) all.push_back(EqualizerCascade::Loop::Avx512);
    return all;
}

// Blocks of 0 to 40 samples, and longer ones, one after the other: each carries the histories
// the previous one left, through the pipeline's filling, full and draining steps, in each loop.
TEST(EqualizerCascade, RunsEveryBlockAsThePlainCascadeDoes) {
    std::vector<int32_t> counts;
    for (int32_t n = 0; n <= 40; ++n) counts.push_back(n);
    for (int32_t n : {1, 255, 256, 1024, 4, 5, 6, 3}) counts.push_back(n);
    size_t total = 0;
    for (int32_t n : counts) total += n;
    std::vector<float> input = noise(total, 0.4f, 99);
    // Quiet stretches, where the flush works, and denormal inputs.
    for (size_t i = 300; i < 700; ++i) input[i] *= 1e-20f;
    for (size_t i = 900; i < 1000; ++i) input[i] = std::numeric_limits<float>::denorm_min() * i;

    fp::NearestEnvironment extended;
    for (EqualizerCascade::Loop loop : loops()) {
        for (const auto& bands : BandSettings) {
            EqualizerCascade cascade = designed(bands);
            PlainCascade plain(cascade);
            size_t done = 0;
            for (int32_t n : counts) {
                std::vector<float> out(n + 1, -7.0f), expected(n + 1, -7.0f);
                cascade.run(&input[done], out.data(), n, loop, nullptr);
                plain.run(&input[done], expected.data(), n);
                ASSERT_TRUE(sameBits(out.data(), expected.data(), out.size() * sizeof(float)))
                    << "block of " << n << " at sample " << done << ", loop "
                    << static_cast<int>(loop);
                ASSERT_TRUE(sameHistories(cascade, plain))
                    << "after " << n << " at " << done << ", loop " << static_cast<int>(loop);
                done += n;
            }
        }
    }
}

TEST(EqualizerCascade, FlushesTinyOutputsToZero) {
    fp::NearestEnvironment extended;
    EqualizerCascade cascade;  // every section a pass-through
    const float in[] = {1e-27f, -4e-26f, std::numeric_limits<float>::denorm_min(), 1e-24f, 0.5f};
    float out[5];
    cascade.run(in, out, 5);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], 0.0f) << in[i];
    EXPECT_NEAR(out[3], 1e-24f, 1e-25f);
    EXPECT_EQ(out[4], 0.5f);
}

TEST(EqualizerCascade, ClearsOnlyTheHistoriesThatAreNotFinite) {
    fp::NearestEnvironment extended;
    EqualizerCascade cascade = designed(BandSettings[1]);
    const std::vector<float> x = noise(64);
    std::vector<float> out(64);
    cascade.run(x.data(), out.data(), 64);
    EqualizerCascade finite = cascade;
    cascade.clearIfNotFinite();
    for (int32_t k = 0; k < EqualizerCascade::SectionCount; ++k) {
        EXPECT_TRUE(sameBits(&cascade.section(k).history(), &finite.section(k).history(),
                             sizeof(BiquadSection::History)))
            << k;
    }

    const float bad = std::numeric_limits<float>::infinity();
    cascade.run(&bad, out.data(), 1);
    cascade.clearIfNotFinite();
    cascade.run(x.data(), out.data(), 64);
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
}

}  // namespace

}  // namespace audio_modules

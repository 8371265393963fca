// The short loop of steady play on its own: the AVX2 loop against the SSE2 loop, bit for bit.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "FloatBits.h"
#include "ProcessorFeatures.h"
#include "SteadyLoop.h"

namespace audio_modules {
namespace {

constexpr int32_t WindowFrames = 1024;

// A window of frames whose neighbours differ in every way an interpolation can meet: equal,
// of both signs, zeros, and sizes far apart, so that some differences round in double.
std::vector<float> windowChannel(uint32_t seed) {
    std::mt19937 generator(seed);
    const float specials[] = {0.0f, 1.0f, -1.0f, 1e-30f, -3e-9f, 0.999969f, -0.5f};
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> channel(WindowFrames);
    for (float& frame : channel) {
        frame =
            generator() % 4 == 0 ? specials[generator() % std::size(specials)] : value(generator);
    }
    return channel;
}

// One run of a loop from sample `first` to `end`: its outputs, where it stopped and the
// position it left.
struct LoopRun {
    std::vector<float> left, right, filePos, playLength;
    int32_t stopped = 0;
    double position = 0.0;
};

LoopRun run(SteadyLoop::Kind kind, SteadyLoop::Stretch stretch, double position, int32_t first,
            int32_t end) {
    LoopRun result;
    for (auto* block : {&result.left, &result.right, &result.filePos, &result.playLength}) {
        block->assign(end + 8, -7.0f);
    }
    stretch.left = result.left.data();
    stretch.right = result.right.data();
    stretch.filePos = result.filePos.data();
    stretch.playLength = result.playLength.data();
    result.stopped = SteadyLoop::play(kind, stretch, position, first, end);
    result.position = position;
    return result;
}

void expectRunsAgree(const LoopRun& avx2, const LoopRun& sse2, const char* what) {
    ASSERT_EQ(avx2.stopped, sse2.stopped) << what;
    ASSERT_EQ(bitsOf(avx2.position), bitsOf(sse2.position)) << what;
    const std::vector<float> LoopRun::*blocks[] = {&LoopRun::left, &LoopRun::right,
                                                   &LoopRun::filePos, &LoopRun::playLength};
    for (auto block : blocks) {
        for (size_t i = 0; i < (sse2.*block).size(); ++i) {
            ASSERT_EQ(bitsOf((avx2.*block)[i]), bitsOf((sse2.*block)[i])) << what << " at " << i;
        }
    }
}

struct Case {
    const char* what;
    int32_t windowStart;
    double step;
    double from;  // the first position, from the window's start
    double low;   // the bounds of play, from the window's start
    double high;
};

// Steps of one frame (whose exact additions take the AVX2 loop's own road) and others, from
// whole and fractional positions, with bounds at the window's edges and inside it; every
// count up to 41 and some that reach the bounds, from several first samples, in both
// rounding modes.
TEST(SteadyLoop, Avx2LoopGivesTheBitsOfTheSse2Loop) {
    if (!cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> left = windowChannel(3), right = windowChannel(4);
    constexpr double Edge = WindowFrames - 1;
    const Case cases[] = {
        {"forward, whole frames", 0, 1.0, 0.0, 0.0, Edge},
        {"forward, quarter frames", 2046, 1.0, 17.25, 0.0, Edge},
        {"forward, many fraction bits", 5000, 1.0, 3.1, 0.0, Edge},
        {"forward, stopped inside", 1023, 1.0, 100.5, 0.0, 517.3},
        {"forward, at the edge", 0, 1.0, Edge - 6.0, 0.0, Edge},
        {"forward, far into the file", 2147480000, 1.0, 9.5, 0.0, Edge},
        {"forward, sums that round", 1000, 1.0, 20.5 + 0x1p-43, 0.0, Edge},
        {"backward, whole frames", 3000, -1.0, Edge - 1.0, 0.0, Edge},
        {"backward, eighth frames", 3000, -1.0, 700.875, 0.0, Edge},
        {"backward, stopped inside", 0, -1.0, 900.1, 12.5, Edge},
        {"backward, at the edge", 4000, -1.0, 6.5, 0.0, Edge},
        {"one frame and an ulp", 0, 1.0 + 0x1p-52, 10.0, 0.0, Edge},
        {"pitched up", 700, 1.4983070768766815, 1.0, 0.0, Edge},
        {"pitched down, backward", 700, -0.7071067811865476, 1000.3, 0.0, Edge},
        {"two frames", 0, 2.0, 0.5, 0.0, Edge},
        {"half frames", 100, 0.5, 10.0, 0.0, Edge},
        {"a 32nd, backward", 100, -0.03125, 500.0, 0.0, Edge},
    };
    std::vector<int32_t> counts(42);
    std::iota(counts.begin(), counts.end(), 0);
    counts.insert(counts.end(), {600, 1100});
    for (const Case& c : cases) {
        SteadyLoop::Stretch stretch{};
        stretch.windowL = left.data();
        stretch.windowR = right.data();
        stretch.windowStart = c.windowStart;
        stretch.step = c.step;
        stretch.positionScale = 1.0 / 6999.0;
        stretch.length = 12.5f;
        stretch.low = c.windowStart + c.low;
        stretch.high = c.windowStart + c.high;
        const double position = c.windowStart + c.from;
        for (int mode : {FE_TOWARDZERO, FE_TONEAREST}) {
            for (int32_t first : {0, 1, 3}) {
                for (int32_t count : counts) {
                    std::fesetround(mode);
                    const int32_t end = first + count;
                    const LoopRun sse2 = run(SteadyLoop::Kind::Sse2, stretch, position, first, end);
                    const LoopRun avx2 = run(SteadyLoop::Kind::Avx2, stretch, position, first, end);
                    std::fesetround(FE_TONEAREST);
                    expectRunsAgree(avx2, sse2, c.what);
                    // Every case plays beyond a few samples before its bounds stop it.
                    if (count == counts.back()) {
                        EXPECT_GT(sse2.stopped - first, 5) << c.what;
                    }
                }
            }
        }
    }
}

// Six inputs held from sample i on, one of them changed at one later sample (or none): both
// scans find the change, for every pin, every distance to 40, every first sample to 9 and
// several ends, a change to another value's bits (-0 for 0 among them) as to NaN.
TEST(SteadyLoop, Avx2ScanFindsWhatTheSse2ScanFinds) {
    if (!cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    constexpr int32_t Samples = 64;
    const float held[SteadyLoop::InputCount] = {1.0f, 0.0f, 0.25f, 0.0f, 1.0f, 0.5f};
    const float changes[] = {-0.0f, std::nextafter(0.25f, 1.0f), std::nanf("")};
    std::vector<float> blocks[SteadyLoop::InputCount];
    for (int32_t p = 0; p < SteadyLoop::InputCount; ++p) blocks[p].assign(Samples, held[p]);
    const float* const inputs[SteadyLoop::InputCount] = {blocks[0].data(), blocks[1].data(),
                                                         blocks[2].data(), blocks[3].data(),
                                                         blocks[4].data(), blocks[5].data()};
    for (int32_t i = 0; i <= 9; ++i) {
        for (int32_t end : {i + 1, i + 8, i + 9, i + 17, i + 33, Samples}) {
            EXPECT_EQ(SteadyLoop::heldUntil(SteadyLoop::Kind::Avx2, inputs, i, end), end);
            EXPECT_EQ(SteadyLoop::heldUntil(SteadyLoop::Kind::Sse2, inputs, i, end), end);
            for (int32_t p = 0; p < SteadyLoop::InputCount; ++p) {
                for (int32_t at = i + 1; at < end && at <= i + 40; ++at) {
                    for (float change : changes) {
                        const float before = blocks[p][at];
                        blocks[p][at] = change;
                        ASSERT_EQ(SteadyLoop::heldUntil(SteadyLoop::Kind::Avx2, inputs, i, end), at)
                            << "pin " << p << " from " << i << " to " << end;
                        ASSERT_EQ(SteadyLoop::heldUntil(SteadyLoop::Kind::Sse2, inputs, i, end), at)
                            << "pin " << p << " from " << i << " to " << end;
                        blocks[p][at] = before;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace audio_modules

// The cascade's checked loops, double precision with a check, against its extended-precision
// loop, bit for bit: at histories built so that a section's sum lands on a dense grid around a
// rounding boundary of single precision, at extreme designs, at denormal, huge and non-finite
// histories, for every caller's environment and at both x87 precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "CheckedPipeline.h"
#include "EqualizerCascade.h"
#include "FloatingPointGuard.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

using Loop = EqualizerCascade::Loop;
constexpr int32_t Sections = EqualizerCascade::SectionCount;
constexpr int32_t Block = 12;  // past EqualizerCascade::PlainLimit: the pipeline's loops

std::vector<Loop> checkedLoops() {
    std::vector<Loop> loops;
    if (checked::hasAvx2Loop()) loops.push_back(Loop::Avx2);
    if (checked::hasAvx512Loop()) loops.push_back(Loop::Avx512);
    return loops;
}

struct BandDesign {
    float hertz, shape, decibels;
};

// Band 0 a low shelf, band 4 a high shelf, the others peaks; at 44.1 kHz.
EqualizerCascade designed(const BandDesign (&bands)[Sections]) {
    fp::NearestEnvironment extended;
    EqualizerCascade cascade;
    const SampleRate rate(44100.0f);
    for (int32_t k = 0; k < Sections; ++k) {
        const BandDesign& b = bands[k];
        BiquadSection& section = cascade.section(k);
        if (k == 0) {
            section.designLowShelf(Frequency(b.hertz), Gain(b.decibels), Slope(b.shape), rate);
        } else if (k == Sections - 1) {
            section.designHighShelf(Frequency(b.hertz), Gain(b.decibels), Slope(b.shape), rate);
        } else {
            section.designPeak(Frequency(b.hertz), Gain(b.decibels), Bandwidth(b.shape), rate);
        }
    }
    return cascade;
}

const BandDesign Designs[][Sections] = {
    // as the module opens
    {{110, 0.8f, 9}, {220, 1.2f, -6}, {220, 1.2f, 12}, {220, 1.2f, -3}, {880, 0.8f, 6}},
    // narrow low peaks, steep shelves at the bottom and near the top of the band (0.98·π)
    {{20, 1, 24}, {20, 0.0001f, 24}, {25, 0.0004f, -24}, {21600, 0.0001f, 24}, {21600, 1, 24}},
    // the lowest angle, 0.002, from a frequency below it; shelves at the highest angle
    {{1, 0.0001f, -24}, {1, 0.0001f, -24}, {5, 0.01f, 24}, {22050, 1, -24}, {22050, 0.5f, -24}},
};

bool sameBits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// Runs `in` through a copy of `cascade` with each checked loop and with the extended one;
// every output and history must have the same bits.
void expectSameBits(const EqualizerCascade& cascade, const std::vector<float>& in,
                    const std::string& what) {
    std::vector<float> expected(in.size());
    EqualizerCascade reference = cascade;
    reference.run(in.data(), expected.data(), static_cast<int32_t>(in.size()), Loop::Extended,
                  nullptr);
    for (Loop loop : checkedLoops()) {
        EqualizerCascade checkedCopy = cascade;
        std::vector<float> out(in.size());
        checkedCopy.run(in.data(), out.data(), static_cast<int32_t>(in.size()), loop, nullptr);
        ASSERT_TRUE(sameBits(out.data(), expected.data(), out.size() * sizeof(float)))
            << what << ", loop " << static_cast<int>(loop);
        for (int32_t k = 0; k < Sections; ++k) {
            ASSERT_TRUE(sameBits(&checkedCopy.section(k).history(), &reference.section(k).history(),
                                 sizeof(BiquadSection::History)))
                << what << ", loop " << static_cast<int>(loop) << ", section " << k;
        }
    }
}

// The midpoint between two neighbouring singles, or another boundary, that a section's sum is
// steered to, and the step of the grid around it, as a fraction of its size.
struct Target {
    const char* name;
    double boundary;
    double step;
};

double ulpOf(float v) {
    return std::nextafter(v, std::numeric_limits<float>::infinity()) - static_cast<double>(v);
}

// Midpoints in the middle of a binade, on each side of a power of two, between two
// subnormals, of either sign, and the threshold of overflow.
std::vector<Target> targets() {
    const float interior = 0.3127f, power = 0.5f, subnormal = 37 * 0x1p-149f;
    const double top =
        std::numeric_limits<float>::max() + ulpOf(std::numeric_limits<float>::max()) / 2;
    return {
        {"inside a binade", interior + ulpOf(interior) / 2, 0x1p-58},
        {"inside a binade, negative", -(interior + ulpOf(interior) / 2), 0x1p-58},
        {"inside a binade, coarse", interior + ulpOf(interior) / 2, 0x1p-50},
        {"below a power of two", power - ulpOf(std::nextafter(power, 0.0f)) / 2, 0x1p-58},
        {"above a power of two", power + ulpOf(power) / 2, 0x1p-58},
        {"between subnormals", subnormal + 0x1p-150, 0x1p-58},
        {"between subnormals, coarse", -(subnormal + 0x1p-150), 0x1p-48},
        {"the threshold of overflow", top, 0x1p-58},
    };
}

// Section k's history steered so that its first sum is boundary + j·step·|boundary| for j in
// −64…64: −na1·y1 near the boundary, nb1·x1 the coarse rest, −na2·y2 the fine one. The other
// sections hold zero and the input starts with 0, so that section k sees 0 first.
// Returns the histories; `disagreements` counts where a plain double sum rounds otherwise than
// the extended one, the cases the check is for.
std::vector<BiquadSection::History> steeredHistories(const BiquadSection::Normalised& n,
                                                     const Target& target, int& disagreements) {
    std::vector<BiquadSection::History> histories;
    const double m = target.boundary;
    const float y1 = static_cast<float>(m / -double(n.a1) * (1 - 0x1p-12));
    const double main = -double(n.a1) * y1;
    const float x1 = static_cast<float>((m - main) / double(n.b1));
    const double rest = (m - main) - double(n.b1) * x1;
    for (int32_t j = -64; j <= 64; ++j) {
        const double wanted = rest + j * target.step * std::fabs(m);
        const float y2 = static_cast<float>(wanted / -double(n.a2));
        histories.push_back({x1, 0.0f, y1, y2});
        using Extended = long double;
        const float viaExtended =
            static_cast<float>((Extended(n.b1) * x1 - Extended(n.a1) * y1) - Extended(n.a2) * y2);
        const float viaDouble =
            static_cast<float>((double(n.b1) * x1 - double(n.a1) * y1) - double(n.a2) * y2);
        if (!sameBits(&viaExtended, &viaDouble, sizeof(float))) ++disagreements;
    }
    return histories;
}

TEST(CheckedPipeline, SumsOnGridsAroundRoundingBoundariesGiveTheExtendedBits) {
    if (checkedLoops().empty()) GTEST_SKIP() << "the processor has no checked loop";
    fp::NearestEnvironment environment;
    std::vector<float> in = noise(Block, 0.3f, 5);
    in[0] = 0.0f;
    int disagreements = 0;
    for (const auto& design : Designs) {
        const EqualizerCascade cascade = designed(design);
        for (int32_t k = 0; k < Sections; ++k) {
            for (const Target& target : targets()) {
                for (const BiquadSection::History& h :
                     steeredHistories(cascade.section(k).normalised(), target, disagreements)) {
                    EqualizerCascade steered = cascade;
                    for (int32_t s = 0; s < Sections; ++s) steered.section(s).clear();
                    steered.section(k).history() = h;
                    expectSameBits(steered, in,
                                   std::string(target.name) + ", section " + std::to_string(k));
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
    // The grids reach the values where a double sum alone would round otherwise.
    EXPECT_GT(disagreements, 100);
}

// Histories and inputs at the edges of the number line, in every section at once.
TEST(CheckedPipeline, ExtremeHistoriesAndInputsGiveTheExtendedBits) {
    if (checkedLoops().empty()) GTEST_SKIP() << "the processor has no checked loop";
    fp::NearestEnvironment environment;
    const float max = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float infinity = std::numeric_limits<float>::infinity();
    // NaNs with payloads: the x87 and SSE choose between two by other rules.
    auto nan = [](uint32_t bits) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    const float payload = nan(0x7FA12345u);                          // signalling
    const float small = nan(0x7FC00123u), large = nan(0xFFF00011u);  // quiet
    struct Case {
        const char* name;
        BiquadSection::History history;
        std::function<float(int32_t)> input;
    };
    const std::vector<Case> cases = {
        {"denormal histories", {tiny, -3 * tiny, 1000 * tiny, -tiny}, [](int32_t) { return 0.0f; }},
        {"denormal input", {}, [&](int32_t i) { return (i % 3 - 1) * (i + 1) * tiny; }},
        {"near the smallest normal",
         {0x1p-126f, -0x1p-126f, 0x1.8p-126f, 0x1p-127f},
         [](int32_t i) { return i % 2 ? 0x1p-125f : -0x1p-126f; }},
        {"huge histories",
         {max, -max, max / 3, -max / 2},
         [&](int32_t i) { return i % 2 ? max : -max; }},
        {"huge input", {}, [&](int32_t i) { return i % 3 ? max : 1e38f; }},
        {"infinite history", {infinity, 0, 0, 0}, [](int32_t) { return 0.25f; }},
        {"infinite input", {}, [&](int32_t i) { return i == 3 ? -infinity : 0.5f; }},
        {"NaN history", {0, payload, 0, 0}, [](int32_t) { return 0.25f; }},
        {"NaN input", {}, [&](int32_t i) { return i == 2 ? payload : 0.5f; }},
        {"NaNs of two payloads", {small, 0, large, 0}, [](int32_t) { return 0.25f; }},
        {"NaNs of two payloads, swapped", {large, 0, small, 0}, [](int32_t) { return 0.25f; }},
        {"NaNs in the oldest values", {0, small, 0, large}, [](int32_t) { return 0.25f; }},
        {"NaNs in the oldest values, swapped", {0, large, 0, small}, [](int32_t) { return 0.25f; }},
        {"NaN input into a NaN history",
         {0, 0, 0, large},
         [&](int32_t i) { return i == 0 ? small : 0.5f; }},
        {"negative zeros", {-0.0f, -0.0f, -0.0f, -0.0f}, [](int32_t) { return -0.0f; }},
        {"zeros of both signs",
         {0.0f, -0.0f, -0.0f, 0.0f},
         [](int32_t i) { return i % 2 ? 0.0f : -0.0f; }},
    };
    for (const auto& design : Designs) {
        for (const Case& c : cases) {
            EqualizerCascade cascade = designed(design);
            for (int32_t k = 0; k < Sections; ++k) cascade.section(k).history() = c.history;
            // Two blocks: the second starts from the histories the first left.
            std::vector<float> in(2 * Block + 1);
            for (int32_t i = 0; i < static_cast<int32_t>(in.size()); ++i) in[i] = c.input(i);
            expectSameBits(cascade, in, c.name);
            if (HasFatalFailure()) return;
        }
    }
}

// Tails that decay into the subnormals, where the loops round otherwise, and stay there in
// cycles: the outputs are flushed, the histories must agree.
TEST(CheckedPipeline, TailsIntoTheSubnormalsGiveTheExtendedBits) {
    if (checkedLoops().empty()) GTEST_SKIP() << "the processor has no checked loop";
    fp::NearestEnvironment environment;
    std::vector<float> in(3000, 0.0f);
    for (size_t i = 0; i < 200; ++i) in[i] = 1e-36f * std::sin(0.3f * static_cast<float>(i));
    for (const auto& design : Designs) expectSameBits(designed(design), in, "a tail");
}

// The module's guard sets the environment of the sums whatever the caller's; inside it the
// checked loops hold at 53-bit x87 precision as well.
TEST(CheckedPipeline, EveryCallersEnvironmentAndBothX87PrecisionsGiveTheExtendedBits) {
    if (checkedLoops().empty()) GTEST_SKIP() << "the processor has no checked loop";
    const std::vector<float> in = noise(300, 0.8f, 17);
    const uint16_t x87 = fp::x87ControlWord();
    const uint32_t mxcsr = _mm_getcsr();
    const std::vector<Loop> loops = checkedLoops();
    for (const auto& design : Designs) {
        const EqualizerCascade cascade = designed(design);
        std::vector<float> expected(in.size());
        {
            fp::NearestEnvironment environment;
            EqualizerCascade reference = cascade;
            reference.run(in.data(), expected.data(), 300, Loop::Extended, nullptr);
        }
        for (uint16_t precision : {0x000, 0x200, 0x300}) {
            for (uint16_t rounding : {0x000, 0x400, 0x800, 0xC00}) {
                for (uint32_t sse : {0x0000u, 0x2000u, 0x4000u, 0x6000u, 0x8040u}) {
                    for (Loop loop : loops) {
                        std::vector<float> out(in.size());
                        fp::setX87ControlWord(static_cast<uint16_t>(0x7F | precision | rounding));
                        _mm_setcsr(0x1F80 | sse);
                        {
                            fp::NearestEnvironment environment;
                            EqualizerCascade copy = cascade;
                            copy.run(in.data(), out.data(), 300, loop, nullptr);
                        }
                        fp::setX87ControlWord(x87);
                        _mm_setcsr(mxcsr);
                        ASSERT_TRUE(
                            sameBits(out.data(), expected.data(), out.size() * sizeof(float)))
                            << std::hex << "x87 " << (precision | rounding) << ", MXCSR " << sse;
                    }
                }
            }
        }
    }

    // At 53 bits the extended loop's sums round otherwise, and the checked loops follow them.
    fp::NearestEnvironment environment;
    fp::setX87ControlWord(
        static_cast<uint16_t>((fp::x87ControlWord() & ~fp::X87PrecisionMask) | 0x200));
    std::vector<float> grid = noise(Block, 0.3f, 5);
    grid[0] = 0.0f;
    int disagreements = 0;
    for (const auto& design : Designs) {
        const EqualizerCascade cascade = designed(design);
        for (int32_t k = 0; k < Sections; ++k) {
            for (const BiquadSection::History& h :
                 steeredHistories(cascade.section(k).normalised(), targets()[0], disagreements)) {
                EqualizerCascade steered = cascade;
                for (int32_t s = 0; s < Sections; ++s) steered.section(s).clear();
                steered.section(k).history() = h;
                expectSameBits(steered, grid, "53 bits, section " + std::to_string(k));
                if (HasFatalFailure()) return;  // the guard restores the caller's precision
            }
        }
    }
}

}  // namespace

}  // namespace audio_modules

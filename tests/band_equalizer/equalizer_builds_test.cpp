// The x86-64 library and the i686 DLL design their sections with different mathematics
// libraries and, on i686, in the x87's extended precision; the sections are rounded so that
// both give the same bits. This test runs on both builds and must reach the same digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EqualizerFixture.h"
#include "FloatBits.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

using namespace equalizer;

// The digest both builds reach; a change to what the equalizer computes changes it.
constexpr uint64_t ExpectedDigest = 0x80A417B8957D0973;

class Digest {
public:
    void add(const float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t bits = bitsOf(samples[i]);
            for (int byte = 0; byte < 4; ++byte) {
                value_ = (value_ ^ ((bits >> (8 * byte)) & 0xFF)) * 0x100000001B3ull;
            }
        }
    }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ull;
};

// Reproducible values in [low, high), the same on every build.
class Draw {
public:
    float operator()(float low, float high) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        const float unit = static_cast<float>(state_ >> 40) / 16777216.0f;
        return low + (high - low) * unit;
    }

private:
    uint64_t state_ = 20261224;
};

TEST(EqualizerBuilds, FiveHundredSettingsGiveTheSameBitsOnEveryBuild) {
    auto library = openProjectModule("band_equalizer");
    ASSERT_NE(library, nullptr);
    HostOptions options;
    options.blockSize = 64;
    auto host = openEqualizer(*library, options);
    Draw draw;
    Digest digest;
    for (int setting = 0; setting < 500; ++setting) {
        // Values past the pins' ranges as well, which the module clamps.
        for (int32_t band = Low; band <= Hi; ++band) {
            host->fill(cutPin(band), draw(-0.1f, 1.1f));
            host->fill(shapePin(band), draw(-0.1f, 1.1f));
            host->fill(gainPin(band), draw(-2.6f, 2.6f));
        }
        const std::vector<float> in = noise(64, 0.5f, 1000 + setting);
        std::copy(in.begin(), in.end(), host->block(Input));
        std::vector<TimedStatus> events = {{0, gainPin(Low), PinStatus::Changed}};
        if (setting % 5 == 0) {
            // One cut moving through the call: a design for every sample.
            const int32_t band = setting / 5 % 5;
            const float from = draw(0.0f, 1.0f), to = draw(0.0f, 1.0f);
            for (int32_t i = 0; i < 64; ++i) {
                host->block(cutPin(band))[i] = from + (to - from) * static_cast<float>(i) / 64.0f;
            }
            events.push_back({0, cutPin(band), PinStatus::Streaming});
            host->run(64, events);
            digest.add(host->block(Output), 64);
            host->fill(cutPin(band), to);
            host->sendStatus(cutPin(band), PinStatus::Static);
        } else {
            host->run(64, events);
            digest.add(host->block(Output), 64);
        }
    }
    EXPECT_EQ(digest.value(), ExpectedDigest) << std::hex << "digest 0x" << digest.value();
}

}  // namespace

}  // namespace audio_modules

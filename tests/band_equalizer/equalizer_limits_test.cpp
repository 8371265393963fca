// The equalizer through its built library at the ends of its controls and of the sample rates
// hosts run: whatever a control holds, no band runs away or writes a sample that is not finite,
// and the output stays within the gain the controls ask for.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "EqualizerFixture.h"
#include "FloatingPointGuard.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

using namespace equalizer;

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
const float Rates[] = {8000.0f,  16000.0f, 22050.0f,  44100.0f,
                       48000.0f, 96000.0f, 192000.0f, 768000.0f};

// How far above the asked gain a noise peak may come: the sections' own ripple near the limits
// of their design and the crest of filtered noise.
constexpr float PeakMargin = 4.0f;  // 12 dB

// A gain control's largest boost as a factor of amplitude: 1 for a cut.
float askedGain(float gainControl) {
    const float decibels = std::clamp(gainControl * 10.0f, 0.0f, 24.0f);
    return std::pow(10.0f, decibels / 20.0f);
}

class Render {
public:
    Render(const ModuleLibrary& library, float rate, int32_t block) {
        HostOptions options;
        options.sampleRate = rate;
        options.blockSize = block;
        host_ = openEqualizer(library, options);
    }
    EventFrameHost& host() { return *host_; }

    // `samples` of noise with peak `level` through the module in whole blocks; false, with the
    // reason in `why`, at the first sample that is not finite or lies above `bound`.
    bool run(size_t samples, float level, float bound, uint32_t seed, std::string& why) {
        const int32_t block = host_->blockSize();
        const std::vector<float> in = noise(static_cast<size_t>(block) * 64, level, seed);
        for (size_t done = 0; done < samples; done += block) {
            const size_t at = done % in.size();
            std::copy(in.begin() + at, in.begin() + at + block, host_->block(Input));
            host_->run(block);
            const float* out = host_->block(Output);
            for (int32_t i = 0; i < block; ++i) {
                if (!std::isfinite(out[i]) || std::fabs(out[i]) > bound) {
                    why = "sample " + std::to_string(done + i) + " is " + std::to_string(out[i]);
                    return false;
                }
            }
        }
        return true;
    }

private:
    std::unique_ptr<EventFrameHost> host_;
};

// The words a Delphi-built host runs with: overflow, division by zero and invalid operations
// trap, in the x87 and in SSE. A trap ends the test program.
class DelphiWords {
public:
    DelphiWords() : x87_(fp::x87ControlWord()), mxcsr_(_mm_getcsr()) {
        fp::setX87ControlWord(0x1332);
        _mm_setcsr(0x1900);
    }
    ~DelphiWords() {
        __asm__ volatile("fnclex");
        fp::setX87ControlWord(x87_);
        _mm_setcsr(mxcsr_);
    }
    DelphiWords(const DelphiWords&) = delete;
    DelphiWords& operator=(const DelphiWords&) = delete;

private:
    uint16_t x87_;
    uint32_t mxcsr_;
};

class EqualizerLimits : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        library = openProjectModule("band_equalizer");
        ASSERT_NE(library, nullptr);
    }
    std::unique_ptr<ModuleLibrary> library;
};

TEST_P(EqualizerLimits, EveryCutFromZeroToTwelveVoltsAndBeyondStaysBoundedAtEveryRate) {
    std::optional<DelphiWords> words;
    if (GetParam()) words.emplace();
    std::vector<float> cuts;
    for (int32_t tenths = 0; tenths <= 120; tenths += 5) cuts.push_back(tenths / 100.0f);
    for (float far : {Inf, -Inf, NaN, 1e30f, -1e30f}) cuts.push_back(far);
    constexpr float Level = 0.1f;  // -20 dBFS
    for (float rate : Rates) {
        for (int32_t band = Low; band <= Hi; ++band) {
            for (float gain : {-2.4f, 0.6f, 2.4f}) {
                for (float shape : {0.0f, 0.3f, 1.0f}) {
                    Render render(*library, rate, 512);
                    render.host().fill(shapePin(band), shape);
                    render.host().fill(gainPin(band), gain);
                    for (float cut : cuts) {
                        render.host().fill(cutPin(band), cut);
                        std::string why;
                        ASSERT_TRUE(render.run(2048, Level, Level * askedGain(gain) * PeakMargin,
                                               band, why))
                            << why << " at " << rate << " Hz, band " << band << ", cut " << cut
                            << ", shape " << shape << ", gain " << gain;
                    }
                }
            }
        }
    }
}

// The settings that ran away slowest, each held for 30 seconds of audio.
TEST_P(EqualizerLimits, SettingsThatRanAwayStayBoundedForThirtySeconds) {
    std::optional<DelphiWords> words;
    if (GetParam()) words.emplace();
    struct Case {
        float rate;
        int32_t band;
        float cut, gain;
    };
    const Case cases[] = {
        {22050.0f, Low, 1.0f, 1.0f},    // 10 V: 14 kHz, past half the rate
        {44100.0f, Hi, 1.1f, 0.6f},     // 11 V: 28 kHz
        {768000.0f, Mid, 0.05f, 1.0f},  // 0.5 V: 20 Hz at 768 kHz
    };
    constexpr float Level = 0.1f;
    for (const Case& c : cases) {
        Render render(*library, c.rate, 4096);
        render.host().fill(cutPin(c.band), c.cut);
        render.host().fill(gainPin(c.band), c.gain);
        std::string why;
        EXPECT_TRUE(render.run(static_cast<size_t>(30 * c.rate), Level,
                               Level * askedGain(c.gain) * PeakMargin, 7, why))
            << why << " at " << c.rate << " Hz, band " << c.band << ", cut " << c.cut;
    }
}

// Calls of one sample, every control of every band drawn anew for each: a design per band per
// sample, the histories carried through all of them.
TEST_P(EqualizerLimits, ControlsChangingOnEverySampleStayBounded) {
    std::optional<DelphiWords> words;
    if (GetParam()) words.emplace();
    constexpr float Level = 0.1f;
    constexpr float MaxGain = 1.2f;  // 12 dB on each band
    const float bound = Level * std::pow(askedGain(MaxGain), 5.0f) * PeakMargin;
    for (float rate : Rates) {
        HostOptions options;
        options.sampleRate = rate;
        options.blockSize = 1;
        auto host = openEqualizer(*library, options);
        const std::vector<float> draws = noise(20000 * 16, 0.5f, static_cast<uint32_t>(rate));
        const std::vector<float> in = noise(20000, Level, 3);
        size_t d = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            for (int32_t band = Low; band <= Hi; ++band) {
                host->block(cutPin(band))[0] = draws[d++] + 0.5f;          // 0 to 10 V
                host->block(shapePin(band))[0] = draws[d++] + 0.5f;        // 0 to 10 V
                host->block(gainPin(band))[0] = draws[d++] * 2 * MaxGain;  // -12 to 12 dB
            }
            host->block(Input)[0] = in[i];
            host->run(1);
            const float y = host->block(Output)[0];
            ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= bound)
                << "sample " << i << " is " << y << " at " << rate << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CallerWords, EqualizerLimits, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Delphi" : "Default";
                         });

}  // namespace

}  // namespace audio_modules

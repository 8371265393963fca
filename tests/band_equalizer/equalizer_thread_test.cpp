// Windows starts every thread it creates with the x87 at 53-bit precision (control word
// 0x27F), and hosts process audio on such threads. The equalizer must compute with all 64
// bits there, and hand the caller's control word back unchanged.
#include <windows.h>

#include <cmath>

#include "EqualizerFixture.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

using namespace equalizer;

constexpr uint16_t ThreadStartWord = 0x27F;
constexpr uint16_t FullPrecisionWord = 0x37F;

// Only the low shelf is designed: the other bands, never designed, pass its output on
// unchanged, so a difference in its last bits reaches the output.
constexpr float LowCut = 0.4f, LowSlope = 0.6f, LowGain = 1.2f;

// Noise, then a loud and a quiet sample, then one chosen so that the Low section's terms
// nearly cancel: there a 53-bit sum loses low bits that a 64-bit one keeps, and the output
// changes. Noise follows. Empty if no quiet sample tried gives such a sum.
std::vector<float> revealingInput(const Cascade& designed) {
    const std::vector<float> prefix = noise(2048, 0.3f);
    const std::vector<float> tail = noise(2048, 0.3f, 777);
    fp::NearestEnvironment extended;
    Cascade warmed = designed;
    for (float x : prefix) warmed.step(x);
    warmed.step(1.0f);
    for (int quiet = 1; quiet <= 100; ++quiet) {
        Cascade cascade = warmed;
        const float quietSample = 0.001f * static_cast<float>(quiet);
        cascade.step(quietSample);
        const BiquadSection& low = cascade.section(Low);
        BiquadSection silent = low;
        float x = -silent.processSample(0.0f) / low.normalised().b0;
        for (int step = 0; step < 4; ++step, x = std::nextafter(x, 1.0f)) {
            BiquadSection full = low, reduced = low;
            const float wide = full.processSample(x);
            fp::setX87ControlWord(ThreadStartWord);
            const float narrow = reduced.processSample(x);
            fp::setX87ControlWord(FullPrecisionWord);
            if (wide == narrow) continue;
            std::vector<float> input = prefix;
            input.insert(input.end(), {1.0f, quietSample, x});
            input.insert(input.end(), tail.begin(), tail.end());
            return input;
        }
    }
    return {};
}

// What one run computes: through the module, and through bare sections with no guard.
struct Computation {
    EventFrameHost* host;
    Cascade bare;
    std::vector<float> input;
    std::vector<float> output, bareOutput;
    uint16_t wordBefore = 0, wordAfter = 0;
};

void compute(Computation& run) {
    run.wordBefore = fp::x87ControlWord();
    run.output = process(*run.host, run.input);
    run.wordAfter = fp::x87ControlWord();
    for (float x : run.input) run.bareOutput.push_back(run.bare.step(x));
}

DWORD WINAPI computeOnThread(void* argument) {
    compute(*static_cast<Computation*>(argument));
    return 0;
}

class EqualizerThreadTest : public ::testing::Test {
protected:
    void prepare(Computation& run) {
        hosts.push_back(openEqualizer(*library));
        run.host = hosts.back().get();
        fp::NearestEnvironment extended;  // the conversions as the module makes them
        for (int32_t band = Low; band <= Hi; ++band) {
            run.host->fill(cutPin(band), 0.0f);
            run.host->fill(shapePin(band), 0.0f);
            run.host->fill(gainPin(band), 0.0f);
        }
        run.host->fill(cutPin(Low), LowCut);
        run.host->fill(shapePin(Low), LowSlope);
        run.host->fill(gainPin(Low), LowGain);
        run.bare.design(Low, pinToHz(LowCut, 44100.0f), pinToSlope(LowSlope), pinToGain(LowGain));
        run.input = revealingInput(run.bare);
    }

    std::unique_ptr<ModuleLibrary> library = openProjectModule("band_equalizer");
    std::vector<std::unique_ptr<EventFrameHost>> hosts;
};

TEST_F(EqualizerThreadTest, ComputesWithFullPrecisionOnANewThread) {
    ASSERT_NE(library, nullptr);
    Computation onThread, atFullPrecision;
    prepare(onThread);
    prepare(atFullPrecision);
    ASSERT_FALSE(onThread.input.empty()) << "no input tried shows the x87 precision";

    HANDLE thread = CreateThread(nullptr, 0, computeOnThread, &onThread, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);

    const uint16_t saved = fp::x87ControlWord();
    fp::setX87ControlWord(FullPrecisionWord);
    compute(atFullPrecision);
    fp::setX87ControlWord(saved);

    EXPECT_EQ(onThread.wordBefore, ThreadStartWord);
    EXPECT_EQ(onThread.wordAfter, ThreadStartWord);
    EXPECT_EQ(atFullPrecision.wordAfter, FullPrecisionWord);
    // The bare sections show that 53 bits would change this output ...
    EXPECT_NE(onThread.bareOutput, atFullPrecision.bareOutput);
    // ... and the module computes at 64 bits all the same.
    EXPECT_EQ(onThread.output, atFullPrecision.output);
    EXPECT_EQ(atFullPrecision.output.size(), atFullPrecision.input.size());
}

}  // namespace

}  // namespace audio_modules

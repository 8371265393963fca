// A chain over frames in memory: a module per stage, instances per channel, warnings to the
// caller's sink.
#include "Chain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioFiles.h"
#include "Errors.h"
#include "RiffBuilder.h"

namespace audio_modules {
namespace {

// Renders chains of module libraries over audio held in memory and checks the samples, lengths,
// warnings and refusals. A ChainPlan names the stages, an optional input, the rate and the length;
// renderChain, or a Chain built from the plan and then run, writes to a MemoryFrameSink. Warnings
// go to this recorder, which keeps them for the test to read. The plans refused here throw
// UsageError while the Chain is being constructed, before a sink is needed. A plan points at its
// input, so the source is declared first and outlives the render.
class Recorded : public Diagnostics {
public:
    void warn(const std::string& message) override { warnings.push_back(message); }
    std::vector<std::string> warnings;
};

// Samples are interleaved, left then right. The left rises from 0 to (frames - 1) / frames and the
// right is -0.5 times it, so swapped or mixed channels would show in every frame but the first.
Audio stereoRamp(int64_t frames) {
    Audio audio;
    audio.rate = 48000;
    audio.channels = 2;
    for (int64_t i = 0; i < frames; ++i) {
        audio.samples.push_back(static_cast<float>(i) / frames);
        audio.samples.push_back(-0.5f * static_cast<float>(i) / frames);
    }
    return audio;
}

TEST(Chain, CopiesEachChannelThroughItsOwnInstanceExactly) {
    const Audio input = stereoRamp(1000);
    MemoryFrameSource source(input);
    ChainPlan plan;
    // Two copies in a row also check that the first stage's output reaches the second unchanged.
    plan.stages = {{COPY_MODULE_PATH, {}, {}}, {COPY_MODULE_PATH, {}, {}}};
    plan.input = &source;
    plan.rate = input.rate;
    // 1000 frames make 15 full blocks and one of 40.
    plan.blockSize = 64;  // not a divisor of the length: the last block is short
    plan.frames = input.frames();
    MemoryFrameSink sink;
    Recorded diagnostics;
    const ChainResult result = renderChain(plan, sink, diagnostics);

    EXPECT_EQ(sink.audio().rate, input.rate);
    EXPECT_EQ(sink.audio().channels, 2);
    // Exact equality is fair for floats here, since copying does no arithmetic on them.
    EXPECT_EQ(sink.audio().samples, input.samples);
    EXPECT_EQ(result.frames, 1000);
    EXPECT_EQ(result.channels, 2);
    ASSERT_EQ(result.stages.size(), 2u);
    EXPECT_EQ(result.stages[0].instances, 2);
    EXPECT_EQ(result.stages[0].label, "copy_module");
    EXPECT_FALSE(result.stages[1].silent);
    // The peak is the largest magnitude over both channels: the left ends at 999/1000, while the
    // right only gets to -0.4995.
    EXPECT_FLOAT_EQ(result.peak, 999.0f / 1000);
    // One count per channel, both zero because no sample passes full scale.
    EXPECT_EQ(result.beyondFullScale, (std::vector<int64_t>{0, 0}));
    EXPECT_TRUE(diagnostics.warnings.empty());
}

TEST(Chain, ToTheInputsEndWhenTheLengthIsUnknown) {
    const Audio input = stereoRamp(300);
    MemoryFrameSource source(input);
    ChainPlan plan;
    plan.stages = {{COPY_MODULE_PATH, {}, {}}};
    plan.input = &source;
    plan.rate = input.rate;
    plan.blockSize = 128;
    // A negative length means unknown, so the source's end stops the render: two blocks of 128 and
    // one of 44.
    plan.frames = -1;
    MemoryFrameSink sink;
    Recorded diagnostics;
    EXPECT_EQ(renderChain(plan, sink, diagnostics).frames, 300);
    EXPECT_EQ(sink.audio().samples, input.samples);
}

TEST(Chain, ASettingOutsideItsRangeIsTheCallersWarning) {
    ChainPlan plan;
    // A gain of 30 is outside the pin's range, yet the render still completes: this is a warning,
    // not a refusal.
    plan.stages = {{BAND_EQUALIZER_PATH, {"Low Gain=30"}, {}}};
    plan.rate = 44100;
    plan.frames = 256;
    MemoryFrameSink sink;
    Recorded diagnostics;
    renderChain(plan, sink, diagnostics);
    // Exactly one warning is expected for the one setting. The assertion is fatal because the next
    // line indexes the list.
    ASSERT_EQ(diagnostics.warnings.size(), 1u);
    EXPECT_NE(diagnostics.warnings[0].find("pin \"Low Gain\" of band_equalizer is set outside"),
              std::string::npos)
        << diagnostics.warnings[0];
}

TEST(Chain, RefusesWhatTheStagesCannotDo) {
    Recorded diagnostics;
    const Audio input = stereoRamp(10);
    MemoryFrameSource source(input);
    ChainPlan plan;
    plan.input = &source;
    // A pin of the stage before, written as if it were a module.
    plan.stages = {{COPY_MODULE_PATH, {}, {}}, {"Signal In", {}, {}}};
    try {
        Chain chain(plan, diagnostics);
        // Reached only if the constructor accepted the plan.
        FAIL() << "a pin's name began a stage";
    } catch (const UsageError& error) {
        // The message must suggest the likely intent, which is to give the pin of the stage before
        // a value.
        EXPECT_NE(std::string(error.what()).find("has no value: write \"Signal In=VALUE\""),
                  std::string::npos);
    }
    // A chain needs at least one stage.
    plan.stages = {};
    EXPECT_THROW(Chain(plan, diagnostics), UsageError);
    plan.stages = {{COPY_MODULE_PATH, {"Signal Out=1"}, {}}};  // an output
    EXPECT_THROW(Chain(plan, diagnostics), UsageError);
    // With the input gone and the length unknown, nothing says when a ramp from 1 to 2 should end.
    plan.input = nullptr;
    plan.frames = -1;
    plan.stages = {{SOFT_DISTORTION_PATH, {"Shape=1:2"}, {}}};  // a ramp with no length
    EXPECT_THROW(Chain(plan, diagnostics), UsageError);
}

// Without a length or an input, a player first renders its whole file, at the render's rate.
TEST(Chain, APlayerFirstRendersItsWholeFile) {
    // The expected length is the file's frames times the render rate over the file's rate, rounded
    // up. For example, 1000 frames at 22050 Hz last 2000 frames at 44100 Hz.
    const struct {
        uint32_t fileRate;
        int frames;  // of the file
        int renderRate;
        int64_t rendered;
    } cases[] = {
        {44100, 777, 44100, 777},
        {22050, 1000, 44100, 2000},
        {48000, 1001, 44100, 920},  // 919.6 frames: the last one is played too
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fileRate);
        WaveFormat format = waveFormat(1, 1, 16);
        format.rate = test.fileRate;
        const std::string path = temporaryPath("chain-played.wav");
        // Fatal, because without the file the chain would be refused for a reason this test is not
        // about.
        ASSERT_TRUE(
            RiffBuilder().fmt(format).data16(std::vector<int16_t>(test.frames, 1000)).write(path));
        ChainPlan plan;
        plan.stages = {{WAVE_PLAYER_PATH, {"Wave File in=" + path, "Gate=5"}, {}}};
        plan.rate = test.renderRate;
        // Asks the chain to work out the length from the file the stage plays, which it does while
        // being constructed; frames() can therefore be checked before run().
        plan.frames = AsLongAsTheFilePlays;
        MemoryFrameSink sink;
        Recorded diagnostics;
        Chain chain(plan, diagnostics);
        EXPECT_EQ(chain.frames(), test.rendered);
        EXPECT_NE(chain.lengthNote().find("the length of " + path +
                                          " at its own speed, which wave_player plays"),
                  std::string::npos)
            << chain.lengthNote();
        // The run must deliver the length that was announced.
        EXPECT_EQ(chain.run(sink).frames, test.rendered);
        EXPECT_FALSE(sink.audio().samples.empty());
        // The cases share one path, so each removes its file when done.
        unlink(path.c_str());
    }
}

TEST(Chain, NoFileAndNoInputLeaveTheLengthToBeGiven) {
    ChainPlan plan;
    plan.frames = AsLongAsTheFilePlays;
    Recorded diagnostics;
    // The two ways to be left without a length: a stage that plays no file, and a player whose
    // file does not exist.
    const std::pair<StagePlan, const char*> cases[] = {
        {{SOFT_DISTORTION_PATH, {"Signal In=1"}, {}}, "plays no file and no --input feeds it"},
        {{WAVE_PLAYER_PATH, {"Wave File in=/nowhere/x.wav"}, {}}, "no such file"},
    };
    for (const auto& [stage, why] : cases) {
        plan.stages = {stage};
        try {
            Chain chain(plan, diagnostics);
            FAIL() << "rendered without a length";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << error.what();
            // Whatever the reason, the error must also tell the user how to supply the length.
            EXPECT_NE(std::string(error.what()).find("give -l SECONDS"), std::string::npos);
        }
    }
}

// A control named like a signal input is a control unless the stage says otherwise.
TEST(Chain, PinsAreWiredByTheirRoleOrAsTheStageChooses) {
    Audio input;
    input.rate = 44100;
    input.channels = 1;
    input.samples = {0.5f, -0.25f, 2.0f, 0.0f, -3.0f};
    // The module multiplies Signal In by Gain In. As a control at its default, Gain In leaves the
    // input as it is; as a signal it receives the input too, so each sample is squared: -0.25
    // becomes 0.0625 and 2 becomes 4. The samples beyond 1 also show that nothing is clipped on
    // the way.
    const struct {
        std::vector<std::pair<std::string, std::string>> roles;
        float (*expected)(float);
        const char* warning;  // empty: none
    } cases[] = {
        {{}, [](float x) { return x; }, ""},  // Gain In at its default of 1 V
        {{{"Gain In", "signal"}}, [](float x) { return x * x; }, ""},
        {{{"Gain In", "control"}}, [](float x) { return x; }, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.roles.size());
        MemoryFrameSource source(input);
        ChainPlan plan;
        // The fourth member holds the roles chosen for pins; an empty list leaves the wiring to
        // the chain.
        plan.stages = {{GAIN_IN_MODULE_PATH, {}, {}, test.roles}};
        plan.input = &source;
        plan.rate = input.rate;
        plan.frames = input.frames();
        MemoryFrameSink sink;
        Recorded diagnostics;
        renderChain(plan, sink, diagnostics);
        // Fatal, so that the loop below cannot read past a shorter output.
        ASSERT_EQ(sink.audio().samples.size(), input.samples.size());
        for (size_t i = 0; i < input.samples.size(); ++i) {
            // These inputs and their squares are exact in binary, so no tolerance is needed.
            EXPECT_EQ(sink.audio().samples[i], test.expected(input.samples[i])) << i;
        }
        // The streamed message is evaluated only on failure, when there is a first warning to
        // show.
        EXPECT_TRUE(diagnostics.warnings.empty()) << diagnostics.warnings[0];
    }
    const std::pair<std::string, std::string> refused[] = {
        {"Gain", "control"},       // no such pin
        {"Gain In", "file"},       // not a role of an audio pin
        {"Preset", "signal"},      // nor of a text pin
        {"Signal In", "control"},  // and then nothing is left for the chain to feed
    };
    for (const auto& role : refused) {
        MemoryFrameSource source(input);
        ChainPlan plan;
        plan.stages = {{GAIN_IN_MODULE_PATH, {}, {}, {role}}};
        plan.input = &source;
        plan.frames = input.frames();
        Recorded diagnostics;
        // Construction alone must refuse the role, so no sink is set up.
        EXPECT_THROW(Chain(plan, diagnostics), UsageError) << role.first << ":=" << role.second;
    }
}

}  // namespace
}  // namespace audio_modules

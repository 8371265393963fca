// The chain's words: stages, settings, timed values, volts and ramps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "StageGrammar.h"

namespace audio_modules {
namespace {

using Changes = std::vector<std::pair<int64_t, std::string>>;
using Roles = std::vector<std::pair<std::string, std::string>>;

struct StagesCase {
    std::vector<std::string> words;
    std::vector<StagePlan> expected;  // at 1000 Hz, so seconds read as milliseconds
};

TEST(StageGrammar, WordsMakeStagesSettingsAndTimedChanges) {
    const StagesCase cases[] = {
        {{"a"}, {{"a", {}, {}}}},
        {{"a", "X=1", "b", "Y=2:3"}, {{"a", {"X=1"}, {}}, {"b", {"Y=2:3"}, {}}}},
        // The first value from the start, each later one from its time.
        {{"a", "D=Fwd,Rev@3.2,Fwd@4.8"},
         {{"a", {"D=Fwd"}, Changes{{3200, "D=Rev"}, {4800, "D=Fwd"}}}}},
        // The first may be left out; a time rounds to the nearest frame.
        {{"a", "G=5@0.0015"}, {{"a", {}, Changes{{2, "G=5"}}}}},
        // A value with commas that is not of that form stays as written (a path).
        {{"a", "F=x,y.wav"}, {{"a", {"F=x,y.wav"}, {}}}},
        {{"a", "F=x,y,z@1"}, {{"a", {"F=x,y,z@1"}, {}}}},
        {{"a", "F=x@-1"}, {{"a", {"F=x@-1"}, {}}}},
        {{"a", "F=x@"}, {{"a", {"F=x@"}, {}}}},
        // "=" anywhere makes a setting; the value may hold another.
        {{"a", "=", "P=a=b"}, {{"a", {"=", "P=a=b"}, {}}}},
        // ":=" chooses a pin's role; a ":" elsewhere is a ramp's or the pin name's.
        {{"a", "Gain In:=control", "X=1:2", "b", "L:=signal"},
         {{"a", {"X=1:2"}, {}, Roles{{"Gain In", "control"}}},
          {"b", {}, {}, Roles{{"L", "signal"}}}}},
        {{"a", "P:x=1", "Q=:=", ":=file"}, {{"a", {"P:x=1", "Q=:="}, {}, Roles{{"", "file"}}}}},
    };
    for (const StagesCase& test : cases) {
        const std::vector<StagePlan> stages = parseStages(test.words, 1000);
        ASSERT_EQ(stages.size(), test.expected.size()) << test.words.back();
        for (size_t i = 0; i < stages.size(); ++i) {
            EXPECT_EQ(stages[i].module, test.expected[i].module);
            EXPECT_EQ(stages[i].settings, test.expected[i].settings) << test.words.back();
            EXPECT_EQ(stages[i].changes, test.expected[i].changes) << test.words.back();
            EXPECT_EQ(stages[i].roles, test.expected[i].roles) << test.words.back();
        }
    }
}

TEST(StageGrammar, RefusesSettingsBeforeAnyModuleAndNoModule) {
    EXPECT_THROW(parseStages({"X=1", "a"}, 44100), UsageError);
    EXPECT_THROW(parseStages({}, 44100), UsageError);
}

TEST(StageGrammar, SettingSplitsAtItsFirstEquals) {
    std::string pin, value;
    ASSERT_TRUE(splitSetting("Wave File in=a=b.wav", pin, value));
    EXPECT_EQ(pin, "Wave File in");
    EXPECT_EQ(value, "a=b.wav");
    ASSERT_TRUE(splitSetting("Gate=", pin, value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(splitSetting("Gate", pin, value));
    EXPECT_TRUE(beginsStage("Gate"));
    EXPECT_FALSE(beginsStage("Gate=5"));
}

TEST(StageGrammar, VoltsAreFiniteWithinSinglePrecision) {
    const struct {
        const char* text;
        bool valid;
        float volts;
    } cases[] = {
        {"2.5", true, 2.5f}, {"-10", true, -10.0f}, {"1e38", true, 1e38f},
        {"1e39", false, 0},  {"inf", false, 0},     {"nan", false, 0},
        {"", false, 0},      {"5V", false, 0},      {"3:4", false, 0},
    };
    for (const auto& test : cases) {
        float volts = 0.0f;
        EXPECT_EQ(parseVolts(test.text, volts), test.valid) << test.text;
        if (test.valid) {
            EXPECT_EQ(volts, test.volts) << test.text;
        }
    }
}

TEST(StageGrammar, RampsHaveTwoEndsInVolts) {
    float from = 0.0f, to = 0.0f;
    EXPECT_TRUE(isRamp("4:6"));
    EXPECT_FALSE(isRamp("4"));
    ASSERT_TRUE(parseRamp("4:-6.5", from, to));
    EXPECT_EQ(from, 4.0f);
    EXPECT_EQ(to, -6.5f);
    for (const char* bad : {"4:", ":6", "4:6:8", "a:b", "4"}) {
        EXPECT_FALSE(parseRamp(bad, from, to)) << bad;
    }
}

TEST(StageGrammar, MissingValueTellsHowToWriteIt) {
    EXPECT_EQ(missingValueMessage("Shape", "soft_distortion"),
              "setting \"Shape\" of soft_distortion has no value: write \"Shape=VALUE\"");
}

}  // namespace
}  // namespace audio_modules

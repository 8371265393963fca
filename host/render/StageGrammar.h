#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace audio_modules {

// The words of a chain on the command line, in one place:
//   MODULE [PIN=VALUE | PIN:=ROLE ...] [MODULE ...]
// A word without "=" begins a stage. PIN:=ROLE chooses what a pin is to the chain (signal or
// control for an audio pin, file or text for a text pin) instead of what its name suggests. A VALUE
// is volts (2.5), a ramp over the render FROM:TO (4:6), a choice by name or number (Rev, 1), a
// path, or values from given times V0,V1@SECONDS,... (V0 from the start, and it may be left out).

// The help text of the chain's words.
constexpr const char* StageWordsHelp =
    "MODULE [PIN=VALUE ...] for each stage; a value is volts (2.5), a ramp over the render "
    "(4:6), a choice (Rev or 1), a path, or values from given seconds (Fwd,Rev@3.2); "
    "PIN:=ROLE wires a pin as told: signal or control for an audio pin, file or text for a "
    "text pin (\"Gain In:=control\")";

// One stage of a chain: a module and its pin settings.
struct StagePlan {
    std::string module;                                    // a project module's name, or a path
    std::vector<std::string> settings;                     // PIN=VALUE before the first sample
    std::vector<std::pair<int64_t, std::string>> changes;  // PIN=VALUE from a frame on
    std::vector<std::pair<std::string, std::string>> roles = {};  // PIN:=ROLE
};

// Whether a word names a module, beginning a stage, rather than setting a pin.
bool beginsStage(const std::string& word);

// The stages the words make at `rate` (timed values become changes at their frames). Throws
// UsageError for a setting before any module, or no module at all.
std::vector<StagePlan> parseStages(const std::vector<std::string>& words, int rate);

// "PIN:=ROLE" split into the pin and the role; false for a word of another form.
bool splitRole(const std::string& word, std::string& pin, std::string& role);

// "NAME=VALUE" split at its first "="; false when there is none.
bool splitSetting(const std::string& text, std::string& pin, std::string& value);

// Volts as a pin holds them: a finite number within single precision, the whole text.
bool parseVolts(const std::string& text, float& volts);

// Whether an audio pin's value is a ramp, FROM:TO; and its ends, when both are volts.
bool isRamp(const std::string& value);
bool parseRamp(const std::string& value, float& from, float& to);

// Why a word that begins a stage, but names an input pin of the stage before, is refused.
std::string missingValueMessage(const std::string& word, const std::string& stage);

}  // namespace audio_modules

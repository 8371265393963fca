/*
 * Splits the words of a command line into stages and reads the small forms their values take.
 * parseStages goes from left to right: a word without "=" starts a stage, and the words after it
 * add roles (PIN:=ROLE) or settings (PIN=VALUE) to that stage. Settings with times become changes
 * at frame numbers, which is why the rate is needed. Pins and values stay text here and are not
 * checked against a module; parseVolts, isRamp and parseRamp read the numbers when a setting is
 * resolved.
 */
#include "StageGrammar.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

#include "Errors.h"
#include "ModuleLookup.h"

namespace audio_modules {

namespace {

// "V@SECONDS": the value and its time, when the text is of that form.
bool splitTime(const std::string& piece, std::string& value, double& seconds) {
    // The last "@" is the one that counts, so the value may hold others.
    const size_t at = piece.rfind('@');
    if (at == std::string::npos || at + 1 == piece.size()) return false;
    char* end = nullptr;
    seconds = std::strtod(piece.c_str() + at + 1, &end);
    value = piece.substr(0, at);
    return *end == '\0' && std::isfinite(seconds) && seconds >= 0.0;
}

// PIN=V0,V1@T1,V2@T2 ...: V0 from the start (it may be left out), then each value from its
// time in seconds. Returns false for a setting that is not of this form, which holds its
// value as written (a path may hold commas).
bool addTimedSetting(const std::string& word, int rate, StagePlan& stage) {
    const size_t equals = word.find('=');
    // Keeps the "=", so that pin + value is a complete setting again.
    const std::string pin = word.substr(0, equals + 1);
    std::vector<std::string> pieces;
    std::stringstream list(word.substr(equals + 1));
    for (std::string piece; std::getline(list, piece, ',');) pieces.push_back(piece);
    // Collected apart from the stage, so that returning false halfway leaves the stage unchanged.
    StagePlan timed;
    // Below any time splitTime accepts, so that a first value at 0 seconds is allowed.
    double last = -1.0;
    std::string lastPiece;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string value;
        double seconds = 0.0;
        if (splitTime(pieces[i], value, seconds)) {
            if (seconds <= last) {
                throw UsageError(
                    "the values of " + word + " are not in the order of their times: " + pieces[i] +
                    " comes after " + lastPiece + "; give each time once, earliest first");
            }
            last = seconds;
            lastPiece = pieces[i];
            timed.changes.emplace_back(std::llround(seconds * rate), pin + value);
        } else if (i == 0) {
            timed.settings.push_back(pin + pieces[i]);
        } else {
            // Only the first piece may lack a time; otherwise the commas belong to the value.
            return false;
        }
    }
    if (timed.changes.empty()) return false;
    stage.settings.insert(stage.settings.end(), timed.settings.begin(), timed.settings.end());
    stage.changes.insert(stage.changes.end(), timed.changes.begin(), timed.changes.end());
    return true;
}

// A pin set twice in one stage would keep only one of its values, without a word.
void refuseTwice(std::map<std::string, std::string>& seen, const std::string& pin,
                 const std::string& word, const std::string& module, const char* done) {
    // emplace does not replace an entry, so on a repeat `earlier` still holds the first word for
    // the message.
    const auto [earlier, first] = seen.emplace(pin, word);
    if (first) return;
    const std::string timed = std::string(done) == "set"
                                  ? "; values from given times go in one setting, such as "
                                    "Gate=5,0@2.5"
                                  : "";
    throw UsageError("pin \"" + pin + "\" of " + moduleLabel(module) + " is " + done + " twice (" +
                     earlier->second + ", then " + word + "): give it once" + timed);
}

}  // namespace

bool beginsStage(const std::string& word) { return word.find('=') == std::string::npos; }

std::vector<StagePlan> parseStages(const std::vector<std::string>& words, int rate) {
    std::vector<StagePlan> stages;
    // Cleared when a stage begins, so two stages may set the same pin. Having two maps lets one
    // pin take both a role and a setting.
    std::map<std::string, std::string> settingOf, roleOf;  // of the stage's pins, by name
    for (const std::string& word : words) {
        std::string pin, value;
        if (beginsStage(word)) {
            stages.push_back({word, {}, {}});
            settingOf.clear();
            roleOf.clear();
        } else if (stages.empty()) {
            // Roles are tried before settings: "Gain In:=control" also holds "=", and would
            // otherwise be read as a setting of a pin "Gain In:".
            throw UsageError("setting \"" + word + "\" comes before any module");
        } else if (std::string role; splitRole(word, pin, role)) {
            refuseTwice(roleOf, pin, word, stages.back().module, "given a role");
            stages.back().roles.emplace_back(pin, role);
        } else {
            // Cannot fail here, since beginsStage has already found that the word holds "=".
            splitSetting(word, pin, value);
            refuseTwice(settingOf, pin, word, stages.back().module, "set");
            if (!addTimedSetting(word, rate, stages.back())) stages.back().settings.push_back(word);
        }
    }
    if (stages.empty()) throw UsageError("no module given");
    return stages;
}

bool splitRole(const std::string& word, std::string& pin, std::string& role) {
    const size_t equals = word.find('=');
    // Only the first "=" is looked at, so "Path=a:=b" remains a setting.
    if (equals == std::string::npos || equals == 0 || word[equals - 1] != ':') return false;
    pin = word.substr(0, equals - 1);
    role = word.substr(equals + 1);
    return true;
}

bool splitSetting(const std::string& text, std::string& pin, std::string& value) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    // The first "=" divides, so the value may hold more: "Path=a=b" gives "a=b". An empty pin or
    // value is let through.
    pin = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

// A pin's value is single precision; one beyond its range would reach the module as infinity.
bool parseVolts(const std::string& text, float& volts) {
    // strtod would read nothing, stop at the end and pass the empty text off as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text left over, as in "2.5V", is refused. The size is tested as a double, before the value
    // is narrowed.
    if (*end != '\0' || !std::isfinite(value) ||
        std::fabs(value) > std::numeric_limits<float>::max()) {
        return false;
    }
    volts = static_cast<float>(value);
    return true;
}

// The colon alone decides, so "4:" counts as a ramp and then fails in parseRamp.
bool isRamp(const std::string& value) { return value.find(':') != std::string::npos; }

bool parseRamp(const std::string& value, float& from, float& to) {
    const size_t colon = value.find(':');
    // "4:6:8" fails because "6:8" is not a number. `from` may have been written even when the
    // result is false.
    return colon != std::string::npos && parseVolts(value.substr(0, colon), from) &&
           parseVolts(value.substr(colon + 1), to);
}

std::string missingValueMessage(const std::string& word, const std::string& stage) {
    return "setting \"" + word + "\" of " + stage + " has no value: write \"" + word + "=VALUE\"";
}

}  // namespace audio_modules

/*
 * Turns one PIN=VALUE text into a PinSetting that holds the pin's index and a value typed by the
 * pin's kind. parseSetting splits the text, finds the input pin, then reads the value as that kind
 * asks; what does not fit throws UsageError. Volts are stored as sample values, a tenth of the
 * number written, and rampValue and rangeWarning work on that scale. A value outside the declared
 * range is not refused: rangeWarning returns words about it.
 */
#include "PinSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "Errors.h"
#include "StageGrammar.h"

namespace audio_modules {

namespace {

std::string inputNames(const std::vector<HostPin>& pins) {
    std::string names;
    for (const HostPin& pin : pins) {
        if (pin.direction != PinDirection::In) continue;
        names += (names.empty() ? "" : ", ") + pin.name;
    }
    return names;
}

}  // namespace

// An entry's position is its choice number, so an empty entry between two commas is kept. Empty
// metadata gives an empty list.
std::vector<std::string> choicesOf(const HostPin& pin) {
    std::vector<std::string> choices;
    std::stringstream list(pin.metadata);
    std::string choice;
    while (std::getline(list, choice, ',')) choices.push_back(choice);
    return choices;
}

namespace {

// The input pin named `name`; throws UsageError naming an output or the inputs there are.
int32_t inputPin(const std::string& name, const std::vector<HostPin>& pins,
                 const std::string& module) {
    bool isOutput = false;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].name != name) continue;
        if (pins[i].isInput()) return static_cast<int32_t>(i);
        // The search goes on after an output, since an input of the same name may follow.
        isOutput = true;
    }
    throw UsageError(
        module +
        (isOutput ? " pin \"" + name + "\" is an output" : " has no pin \"" + name + "\"") +
        "; its inputs are: " + inputNames(pins));
}

// Volts or a ramp, as stream values.
void readAudioValue(const std::string& value, const std::string& bad, PinSetting& setting) {
    // For a constant, `to` stays 0, so code that reads the setting must look at its kind first.
    float from = 0.0f, to = 0.0f;
    if (!isRamp(value)) {
        if (!parseVolts(value, from)) {
            throw UsageError(bad + ": expected volts, a finite number within single precision");
        }
        setting.kind = PinSetting::Kind::Constant;
    } else {
        if (!parseRamp(value, from, to)) {
            throw UsageError(bad +
                             ": expected a ramp FROM:TO in volts, finite numbers within "
                             "single precision");
        }
        setting.kind = PinSetting::Kind::Ramp;
    }
    // "4:6" is stored as 0.4 and 0.6.
    setting.from = from / 10.0f;
    setting.to = to / 10.0f;
}

// A choice by name or by number.
void readChoice(const std::string& value, const std::string& bad, const HostPin& pin,
                PinSetting& setting) {
    const std::vector<std::string> choices = choicesOf(pin);
    setting.kind = PinSetting::Kind::Choice;
    for (size_t i = 0; i < choices.size(); ++i) {
        // The first entry that matches by exact name or by number wins: of "Sine,Saw,Square",
        // "Saw" and "1" both give 1.
        if (choices[i] == value || std::to_string(i) == value) {
            setting.choice = static_cast<int16_t>(i);
            return;
        }
    }
    throw UsageError(bad + ": expected one of " + pin.metadata + " or 0 to " +
                     std::to_string(static_cast<int>(choices.size()) - 1));
}

}  // namespace

PinSetting parseSetting(const std::string& text, const std::vector<HostPin>& pins,
                        const std::string& module) {
    std::string name, value;
    if (!splitSetting(text, name, value)) {
        throw UsageError("setting \"" + text + "\" for " + module + " is not PIN=VALUE");
    }
    PinSetting setting;
    setting.pin = inputPin(name, pins, module);
    // inputPin throws when it finds no input, so the index is valid here.
    const HostPin& pin = pins[setting.pin];
    const std::string bad = "bad value \"" + value + "\" for pin \"" + name + "\" of " + module;
    switch (pin.kind) {
        case PinKind::Audio:
            readAudioValue(value, bad, setting);
            return setting;
        case PinKind::Choice:
            readChoice(value, bad, pin, setting);
            return setting;
        case PinKind::Text:
            setting.kind = PinSetting::Kind::Text;
            // Kept as written; whether it names a file is not looked at here.
            setting.text = value;
            return setting;
        case PinKind::Other:
            break;
    }
    throw UsageError("pin \"" + name + "\" of " + module + " has datatype " +
                     std::to_string(pin.datatype) + ", which modhost cannot set");
}

float rampValue(const PinSetting& setting, int64_t frame, int64_t frames) {
    // Dividing by frames - 1 puts the last frame on the end value: from 0.4 to 0.6 over 5 frames,
    // frame 2 gives 0.5. A single frame takes the start value, which also avoids a division by
    // zero.
    const double position = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.0;
    return static_cast<float>(setting.from + (setting.to - setting.from) * position);
}

bool declaredRange(const HostPin& pin, double& low, double& high) {
    if (pin.kind != PinKind::Audio) return false;
    std::stringstream list(pin.metadata);
    double bounds[2];
    char comma = ',';
    // Text after the second number is ignored: "24,-24,0" gives low -24 and high 24. On failure
    // low and high are left as they were.
    if (!(list >> bounds[0] >> comma >> bounds[1]) || comma != ',') return false;
    low = std::min(bounds[0], bounds[1]);
    high = std::max(bounds[0], bounds[1]);
    return true;
}

std::string rangeText(const HostPin& pin) {
    double low = 0.0, high = 0.0;
    if (!declaredRange(pin, low, high)) return "";
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g V", low, high);
    return range;
}

std::string rangeWarning(const PinSetting& setting, const HostPin& pin, const std::string& module) {
    if (setting.kind != PinSetting::Kind::Constant && setting.kind != PinSetting::Kind::Ramp) {
        return "";
    }
    double low = 0.0, high = 0.0;
    if (!declaredRange(pin, low, high)) return "";
    // Compared as stream values, as the module sees them.
    const float to = setting.kind == PinSetting::Kind::Ramp ? setting.to : setting.from;
    const bool outside = std::min(setting.from, to) < static_cast<float>(low / 10.0) ||
                         std::max(setting.from, to) > static_cast<float>(high / 10.0);
    if (!outside) return "";
    return "pin \"" + pin.name + "\" of " + module + " is set outside its range of " +
           rangeText(pin) + "; the module may limit or misread the value";
}

}  // namespace audio_modules

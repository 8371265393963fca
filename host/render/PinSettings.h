#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CreateInstance.h"

namespace audio_modules {

// One PIN=VALUE of the command line, resolved against a module's pins.
struct PinSetting {
    enum class Kind { Constant, Ramp, Choice, Text };
    int32_t pin = -1;
    Kind kind = Kind::Constant;
    float from = 0.0f;  // Constant and Ramp: sample values (volts / 10)
    float to = 0.0f;    // Ramp: the value at the last sample
    int16_t choice = 0;
    std::string text;
};

// Parses "NAME=VALUE" for an input pin: volts ("2.5"), a ramp over the render ("4:6"), a
// choice by name or number, or a path for a text pin. Throws UsageError naming the pin or
// the value.
PinSetting parseSetting(const std::string& text, const std::vector<HostPin>& pins,
                        const std::string& module);

// The bounds an audio pin declares ("MAX,MIN,..." in volts), low first; false when it declares
// none.
bool declaredRange(const HostPin& pin, double& low, double& high);

// The range an audio pin declares ("MAX,MIN,..." in volts) as the warnings give it: "-24 to
// 24 V"; empty when it declares none.
std::string rangeText(const HostPin& pin);

// A warning when a setting of an audio pin leaves the range the pin declares; else empty.
std::string rangeWarning(const PinSetting& setting, const HostPin& pin, const std::string& module);

// The entries of an enumeration pin's comma-separated list.
std::vector<std::string> choicesOf(const HostPin& pin);

// The stream value of a ramp at frame `frame` of `frames`.
float rampValue(const PinSetting& setting, int64_t frame, int64_t frames);

}  // namespace audio_modules

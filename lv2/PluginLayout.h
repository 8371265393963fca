#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleInstance.h"

namespace audio_modules {

// What an LV2 port is; every module pin the plugin shows becomes one or two of these.
enum class PortType {
    Audio,    // a signal pin
    Control,  // a control pin's value or a choice, one per block
    Cv,       // the same control pin at audio rate, in the pin's own sample values
    Events,   // the atom input that carries patch:Set and patch:Get
    Notify,   // the atom output that answers them
};

// The unit an LV2 host shows a control in; the adapter converts it to the pin's volts.
enum class PortUnit {
    Volts,         // the pin's own volts
    Hertz,         // one volt per octave, 5 V at 440 Hz
    Decibels,      // one volt per decibel
    Milliseconds,  // an output read in milliseconds, one per volt
    Choice,        // the position of one of the pin's choices
};

struct PluginPort {
    PortType type = PortType::Audio;
    bool input = true;
    int32_t pin = -1;  // the host pin it feeds or reads; -1 for the atom ports
    std::string symbol;
    std::string name;
    PortUnit unit = PortUnit::Volts;
    float minimum = 0.0f;  // Control ports: range and default in the port's unit
    float maximum = 0.0f;
    float defaultValue = 0.0f;
    bool logarithmic = false;
    std::vector<std::string> choices;  // Choice ports, by position
    int32_t cvPort = -1;               // Control ports of an audio pin: its Cv twin
};

// The ports of one module's plugin, in LV2 index order: the pins' ports in pin order, then
// the CV ports, then the atom ports when a pin names a file.
struct PluginLayout {
    std::vector<PluginPort> ports;
    int32_t filePin = -1;  // the pin set through patch:Set, or -1
    std::string fileSymbol;
    std::string fileLabel;    // the file pin's name
    std::string pluginClass;  // the LV2 class beside lv2:Plugin, or empty
};

// The layout for the module `module` (its library's name, "band_equalizer") from its pins.
// Roles come from host/render's pin roles; units and ranges from the user's guide where this
// file knows the module, else volts over the range the pin declares (or -10 to 10 V).
PluginLayout pluginLayout(const std::string& module, const std::vector<HostPin>& pins);

// A control port's value as the pin's sample value (volts / 10), and back.
float pinValue(PortUnit unit, float portValue);
float portValue(PortUnit unit, float pinValue);
// A choice port's value as the position of one of `count` choices.
int16_t choiceValue(float portValue, size_t count);

}  // namespace audio_modules

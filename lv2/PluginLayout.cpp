/*
 * Turns a module's pin list into the ports of an LV2 plugin and converts values between a port's
 * unit and a pin's sample value. pluginLayout walks the pins in order and lets pinRole and the
 * pin's kind decide whether each becomes an audio, control or choice port, is recorded as the file
 * pin, or is left out. Control pins look up their unit and range in the tables here first, and
 * each brings a CV twin. Ports are identified by their position in the result, so the order in
 * which they are appended is part of the outcome.
 */
#include "PluginLayout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "PinRoles.h"
#include "PinSettings.h"

namespace audio_modules {

namespace {

// How the user's guide shows a pin; the frames declare no units or ranges beyond a gain's.
struct GuidePin {
    const char* module;
    const char* pin;
    // Part of the key, since wave_player has a "File Pos" in each direction.
    PinDirection direction;
    PortUnit unit;
    // The range is in the entry's own unit, not in volts: a cut runs from 20 to 20000 because its
    // unit is Hertz.
    float minimum;
    float maximum;
};

constexpr PinDirection In = PinDirection::In;
constexpr PinDirection Out = PinDirection::Out;

// Module and pin names must match exactly, case included. A pin renamed in its module but not here
// drops back to volts and its declared range.
const GuidePin GuidePins[] = {
    {"wave_player", "Gate", In, PortUnit::Volts, -10.0f, 10.0f},
    {"wave_player", "Rewind", In, PortUnit::Volts, -10.0f, 10.0f},
    {"wave_player", "File Pos", In, PortUnit::Volts, 0.0f, 10.0f},
    {"wave_player", "Start Adj", In, PortUnit::Volts, 0.0f, 10.0f},
    {"wave_player", "End Adj", In, PortUnit::Volts, 0.0f, 10.0f},
    {"wave_player", "Pitch", In, PortUnit::Volts, -10.0f, 10.0f},
    {"wave_player", "File Pos", Out, PortUnit::Volts, 0.0f, 10.0f},
    // Ten minutes: hosts draw an output against its range, and most files played are shorter.
    {"wave_player", "Play Length (ms)", Out, PortUnit::Milliseconds, 0.0f, 600000.0f},
    {"soft_distortion", "Shape", In, PortUnit::Volts, -10.0f, 10.0f},
    {"soft_distortion", "Limit", In, PortUnit::Volts, -10.0f, 10.0f},
    // Cut: from the lowest a band goes to the top of hearing.
    {"band_equalizer", "Low Cut", In, PortUnit::Hertz, 20.0f, 20000.0f},
    {"band_equalizer", "Mid-Lo Cut", In, PortUnit::Hertz, 20.0f, 20000.0f},
    {"band_equalizer", "Mid Cut", In, PortUnit::Hertz, 20.0f, 20000.0f},
    {"band_equalizer", "Mid-Hi Cut", In, PortUnit::Hertz, 20.0f, 20000.0f},
    {"band_equalizer", "Hi Cut", In, PortUnit::Hertz, 20.0f, 20000.0f},
    {"band_equalizer", "Low Slope", In, PortUnit::Volts, 0.0f, 10.0f},
    {"band_equalizer", "Hi Slope", In, PortUnit::Volts, 0.0f, 10.0f},
    {"band_equalizer", "Mid-Lo BW", In, PortUnit::Volts, 0.0f, 10.0f},
    {"band_equalizer", "Mid BW", In, PortUnit::Volts, 0.0f, 10.0f},
    {"band_equalizer", "Mid-Hi BW", In, PortUnit::Volts, 0.0f, 10.0f},
    {"band_equalizer", "Low Gain", In, PortUnit::Decibels, -24.0f, 24.0f},
    {"band_equalizer", "Mid-Lo Gain", In, PortUnit::Decibels, -24.0f, 24.0f},
    {"band_equalizer", "Mid Gain", In, PortUnit::Decibels, -24.0f, 24.0f},
    {"band_equalizer", "Mid-Hi Gain", In, PortUnit::Decibels, -24.0f, 24.0f},
    {"band_equalizer", "Hi Gain", In, PortUnit::Decibels, -24.0f, 24.0f},
};

struct ModuleClass {
    const char* module;
    const char* pluginClass;
};

// A module without an entry here leaves the layout's pluginClass empty.
const ModuleClass ModuleClasses[] = {
    {"wave_player", "lv2:GeneratorPlugin"},
    {"soft_distortion", "lv2:DistortionPlugin"},
    {"band_equalizer", "lv2:ParaEQPlugin"},
};

const GuidePin* guidePin(const std::string& module, const HostPin& pin) {
    for (const GuidePin& entry : GuidePins) {
        if (module == entry.module && pin.name == entry.pin && pin.direction == entry.direction) {
            return &entry;
        }
    }
    return nullptr;
}

// An LV2 symbol: lower-case letters, digits and underscores, not starting with a digit.
std::string symbolOf(const std::string& name) {
    // Each run of other characters becomes one underscore, and none is kept at either end: "Play
    // Length (ms)" gives "play_length_ms".
    std::string symbol;
    for (char c : name) {
        // The cast matters because the cctype functions are undefined for negative char values,
        // which bytes beyond ASCII can have.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            symbol += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!symbol.empty() && symbol.back() != '_') {
            symbol += '_';
        }
    }
    while (!symbol.empty() && symbol.back() == '_') symbol.pop_back();
    // The prefix covers both bad cases: "2nd" becomes "pin_2nd", and a name with no letter or
    // digit becomes "pin_".
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0]))) {
        symbol = "pin_" + symbol;
    }
    return symbol;
}

// The default may be given as a choice's text or as its number. Text is tried first, so a choice
// that is itself written as a number is found by its text; anything atoi can't read gives 0.
int16_t defaultChoice(const HostPin& pin, const std::vector<std::string>& choices) {
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] == pin.defaultValue) return static_cast<int16_t>(i);
    }
    return static_cast<int16_t>(std::atoi(pin.defaultValue.c_str()));
}

PluginPort controlPort(const std::string& module, const HostPin& pin) {
    PluginPort port;
    port.type = PortType::Control;
    port.input = pin.isInput();
    const float volts = std::strtof(pin.defaultValue.c_str(), nullptr);
    // The guide's entry wins over the range the pin declares. Without one the unit stays at Volts,
    // so the ranges in the branches below are volts.
    if (const GuidePin* guide = guidePin(module, pin)) {
        port.unit = guide->unit;
        port.minimum = guide->minimum;
        port.maximum = guide->maximum;
    } else if (double low = 0.0, high = 0.0; declaredRange(pin, low, high)) {
        port.minimum = static_cast<float>(low);
        port.maximum = static_cast<float>(high);
    } else {
        port.minimum = -10.0f;
        port.maximum = 10.0f;
    }
    // Pitch voltage is linear in octaves, so a logarithmic control moves the pin evenly.
    port.logarithmic = port.unit == PortUnit::Hertz;
    // The default is declared in volts while portValue expects a sample value, hence the division:
    // a Hertz pin with default 5 gives 0.5 and so 440 Hz.
    port.defaultValue = portValue(port.unit, volts / 10.0f);
    return port;
}

}  // namespace

float pinValue(PortUnit unit, float value) {
    switch (unit) {
        case PortUnit::Hertz: {
            // Below a millihertz the octave count would run off to minus infinity.
            const double hertz = std::max(static_cast<double>(value), 1e-3);
            // One octave above 440 Hz, 880 Hz, gives 5 + 1 = 6 volts and a pin value of 0.6.
            return static_cast<float>(5.0 + std::log2(hertz / 440.0)) / 10.0f;
        }
        case PortUnit::Volts:
        case PortUnit::Decibels:
        case PortUnit::Milliseconds:
        case PortUnit::Choice:
            break;
    }
    return value / 10.0f;
}

// The inverse of pinValue: 0.6 is 6 volts, which is 880 Hz for a Hertz port and plain 6 for the
// other units.
float portValue(PortUnit unit, float value) {
    const float volts = value * 10.0f;
    if (unit == PortUnit::Hertz) return static_cast<float>(440.0 * std::exp2(volts - 5.0));
    return volts;
}

int16_t choiceValue(float value, size_t count) {
    if (!(value >= 0.0f) || count == 0) return 0;  // NaN too
    // Rounds to the nearest position, halves upwards, then stops at the last one: with three
    // choices 1.5 gives 2, and so does 7.
    return static_cast<int16_t>(std::min(std::lround(value), static_cast<long>(count) - 1));
}

PluginLayout pluginLayout(const std::string& module, const std::vector<HostPin>& pins) {
    PluginLayout layout;
    for (const ModuleClass& entry : ModuleClasses) {
        if (module == entry.module) layout.pluginClass = entry.pluginClass;
    }
    // The input symbols are gathered before any port is made, so an output sharing a name with an
    // input gets its suffix whichever pin comes first. In wave_player the two "File Pos" pins
    // become file_pos and file_pos_out.
    std::set<std::string> inputSymbols, symbols;
    for (const HostPin& pin : pins) {
        if (pin.isInput()) inputSymbols.insert(symbolOf(pin.name));
    }
    // Each call reserves the symbol it returns, so call it once per pin; a second call for the
    // same pin would yield a numbered name.
    auto uniqueSymbol = [&](const HostPin& pin) {
        std::string symbol = symbolOf(pin.name);
        if (pin.isOutput() && inputSymbols.count(symbol) != 0) symbol += "_out";
        // Numbers are added to the base, not to the last attempt, so repeats run gain, gain_2,
        // gain_3.
        const std::string base = symbol;
        for (int n = 2; symbols.count(symbol) != 0; ++n) symbol = base + "_" + std::to_string(n);
        symbols.insert(symbol);
        return symbol;
    };

    // Held back until every pin has been seen, so that the CV ports follow all the pins' own
    // ports.
    std::vector<PluginPort> cvPorts;
    for (size_t index = 0; index < pins.size(); ++index) {
        const HostPin& pin = pins[index];
        const RoleOfPin role = pinRole(pin);
        PluginPort port;
        if (role.role == PinRole::Signal) {
            port.type = PortType::Audio;
            port.input = pin.isInput();
        } else if (role.role == PinRole::Control) {
            port = controlPort(module, pin);
            PluginPort cv;
            cv.type = PortType::Cv;
            cv.input = pin.isInput();
            cv.pin = static_cast<int32_t>(index);
            cv.name = pin.name + " CV";
            // The twin is stored without a symbol, as that derives from the control port's, which
            // is only settled further down.
            cvPorts.push_back(cv);
        } else if (pin.kind == PinKind::Choice && pin.isInput()) {
            port.type = PortType::Control;
            port.unit = PortUnit::Choice;
            port.choices = choicesOf(pin);
            // This check also guards the maximum below, where size() - 1 would wrap round for an
            // empty list.
            if (port.choices.empty()) continue;
            port.minimum = 0.0f;
            port.maximum = static_cast<float>(port.choices.size() - 1);
            port.defaultValue = defaultChoice(pin, port.choices);
        } else if (role.role == PinRole::File && pin.isInput() && layout.filePin < 0) {
            layout.filePin = static_cast<int32_t>(index);
            // The file pin has no port of its own, but its symbol is reserved so that no later
            // pin's port takes the same one.
            layout.fileSymbol = uniqueSymbol(pin);
            layout.fileLabel = pin.name;
            continue;
        } else {
            continue;  // no LV2 port fits it: the module keeps its default
        }
        port.pin = static_cast<int32_t>(index);
        port.name = pin.name;
        port.symbol = uniqueSymbol(pin);
        layout.ports.push_back(port);
        // True only if this pin went through the control branch, so the last entry of cvPorts is
        // its twin. Choice ports are of type Control too but have no twin, which is why the role
        // is tested as well.
        if (port.type == PortType::Control && role.role == PinRole::Control) {
            cvPorts.back().symbol = port.symbol + "_cv";
        }
    }
    for (PluginPort& cv : cvPorts) {
        for (PluginPort& port : layout.ports) {
            // Matched by pin number because skipped pins make port positions differ from pin
            // positions.
            if (port.pin == cv.pin && port.type == PortType::Control) {
                // The present size is the index the twin gets when it is appended below: after
                // four pin ports the first twin is port 4, the next port 5.
                port.cvPort = static_cast<int32_t>(layout.ports.size());
            }
        }
        symbols.insert(cv.symbol);
        layout.ports.push_back(cv);
    }
    // Appended last, so the cvPort indexes set above stay right.
    if (layout.filePin >= 0) {
        PluginPort events;
        events.type = PortType::Events;
        events.symbol = "control";
        events.name = "Control";
        layout.ports.push_back(events);
        PluginPort notify;
        notify.type = PortType::Notify;
        notify.input = false;
        notify.symbol = "notify";
        notify.name = "Notify";
        layout.ports.push_back(notify);
    }
    return layout;
}

}  // namespace audio_modules

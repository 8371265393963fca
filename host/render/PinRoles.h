#pragma once

#include <vector>

#include "CreateInstance.h"

namespace audio_modules {

// What a pin is to a chain; render, info, plot and validate all ask here.
enum class PinRole {
    Signal,   // an audio pin that carries the chain's signal from stage to stage
    Control,  // any other audio pin: a control voltage in, a control output
    File,     // a text pin naming a file the module opens
    Other,    // a choice or a plain text
};

// What reads a file pin's file, and so what the checks before a render hold it to.
enum class FileReader {
    None,  // not a file pin
    Wave,  // the project's WAVE reader, as the player uses it
};

struct RoleOfPin {
    PinRole role = PinRole::Other;
    FileReader reader = FileReader::None;
};

// Today taken from what the module lists: signal pins are the audio pins named as such
// ("Signal In", "Input", "Output L"), and every file pin is read as a WAVE file.
RoleOfPin pinRole(const HostPin& pin);

// Every pin's role, by position: the table a stage keeps, where a choice made for one stage
// (a control input fed as a signal, say) can later replace what the listing says.
std::vector<RoleOfPin> pinRoles(const std::vector<HostPin>& pins);

inline bool isSignalPin(const HostPin& pin) { return pinRole(pin).role == PinRole::Signal; }

}  // namespace audio_modules

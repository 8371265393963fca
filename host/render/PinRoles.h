#pragma once

#include <string>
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
    None,     // not a file pin
    Wave,     // the project's WAVE reader, as the player uses it: the pin's extension is wav
    AnyFile,  // a reader this host does not know: the file need only be a regular file
};

struct RoleOfPin {
    PinRole role = PinRole::Other;
    FileReader reader = FileReader::None;
    bool guessed = false;  // from the pin's name alone: neither declared nor chosen
};

// From what the module declares: a file pin by its flag, its reader by its extension, an audio
// pin with a declared range a control. The frames declare no more, so any other audio pin is
// a signal pin when its name is only the signal's way in or out ("Signal In", "Input",
// "Output L", "Audio In 2"), and a control otherwise ("Gain In", "Shape").
RoleOfPin pinRole(const HostPin& pin);

// Every pin's role, by position: the table a stage keeps, where a choice made for one stage
// (a control input fed as a signal, say) can later replace what the listing says.
std::vector<RoleOfPin> pinRoles(const std::vector<HostPin>& pins);

// The role a stage's word PIN:=ROLE chooses: signal or control for an audio pin, file or
// text for a text pin. Throws UsageError for another word, or one that does not fit the pin.
RoleOfPin chosenRole(const HostPin& pin, const std::string& role, const std::string& stage);

// The warning for an input the chain feeds as its signal by the name guess alone, when its
// default is not 0 (a control the name misled); empty otherwise.
std::string guessedSignalWarning(const HostPin& pin, const RoleOfPin& role,
                                 const std::string& stage);

inline bool isSignalPin(const HostPin& pin) { return pinRole(pin).role == PinRole::Signal; }

}  // namespace audio_modules

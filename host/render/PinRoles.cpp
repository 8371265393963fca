#include "PinRoles.h"

#include <cctype>
#include <string>

namespace audio_modules {

namespace {

// Whether a word of the name says the pin is the signal's way in or out.
bool namedAsSignal(const HostPin& pin) {
    const bool in = pin.isInput();
    std::string word;
    for (size_t i = 0; i <= pin.name.size(); ++i) {
        const char c = i < pin.name.size() ? pin.name[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (in && (word == "in" || word == "input")) return true;
        if (!in && (word == "out" || word == "output")) return true;
        word.clear();
    }
    return false;
}

}  // namespace

RoleOfPin pinRole(const HostPin& pin) {
    if (pin.kind == PinKind::Audio) {
        return {namedAsSignal(pin) ? PinRole::Signal : PinRole::Control, FileReader::None};
    }
    if (pin.isFilePin()) return {PinRole::File, FileReader::Wave};
    return {};
}

std::vector<RoleOfPin> pinRoles(const std::vector<HostPin>& pins) {
    std::vector<RoleOfPin> roles;
    for (const HostPin& pin : pins) roles.push_back(pinRole(pin));
    return roles;
}

}  // namespace audio_modules

/*
 * Works out what part a pin plays in a chain. pinRole goes by kind, metadata and name, pinRoles
 * does so for a whole list, and chosenRole checks a role the user wrote against the pin's kind.
 * The guessed flag ties them to guessedSignalWarning: it is true when the name had to decide, and
 * false for a written role, so the warning stays silent there.
 */
#include "PinRoles.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "Errors.h"

namespace audio_modules {

namespace {

// The loop runs one step past the end and reads a space there, so that the last word is stored
// too: "Audio In 2" gives audio, in and 2.
std::vector<std::string> lowerWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Whether the name says the pin is the signal's way in or out and nothing else: a word of
// direction that fits the pin, the others only naming the signal or its channel.
bool namedAsSignal(const HostPin& pin) {
    static const std::set<std::string> channelWords = {
        "signal", "audio", "main", "mono", "stereo", "left", "right", "l", "r", "ch", "channel"};
    const bool in = pin.isInput();
    bool direction = false;
    for (const std::string& word : lowerWords(pin.name)) {
        // "in" counts on an input and "out" on an output; the wrong one falls through and rejects
        // the pin. "Output L" passes, "Gain In" fails at "gain".
        if (in ? word == "in" || word == "input" : word == "out" || word == "output") {
            direction = true;
        } else if (channelWords.count(word) == 0 &&
                   word.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
    }
    // A name such as "Left", with no word of direction, does not make a signal.
    return direction;
}

// The extension a file pin declares, as "wav", ".wav" or "*.wav", in any case.
FileReader readerOf(const HostPin& pin) {
    std::string extension;
    for (char c : pin.metadata) {
        if (c != '*' && c != '.') extension += static_cast<char>(std::tolower(c));
    }
    // A list such as "wav,aif" does not match and falls to AnyFile.
    return extension == "wav" ? FileReader::Wave : FileReader::AnyFile;
}

}  // namespace

RoleOfPin pinRole(const HostPin& pin) {
    if (pin.kind == PinKind::Audio) {
        // Non-empty metadata settles the matter before the name is looked at.
        if (!pin.metadata.empty()) return {PinRole::Control, FileReader::None, false};
        return {namedAsSignal(pin) ? PinRole::Signal : PinRole::Control, FileReader::None, true};
    }
    if (pin.isFilePin()) return {PinRole::File, readerOf(pin), false};
    return {};
}

std::vector<RoleOfPin> pinRoles(const std::vector<HostPin>& pins) {
    std::vector<RoleOfPin> roles;
    for (const HostPin& pin : pins) roles.push_back(pinRole(pin));
    return roles;
}

RoleOfPin chosenRole(const HostPin& pin, const std::string& role, const std::string& stage) {
    const std::string said = "pin \"" + pin.name + "\" of " + stage + " ";
    if (pin.kind == PinKind::Audio) {
        if (role == "signal") return {PinRole::Signal, FileReader::None, false};
        if (role == "control") return {PinRole::Control, FileReader::None, false};
        throw UsageError(said + "is an audio pin: its role is signal or control, not \"" + role +
                         "\"");
    }
    if (pin.kind == PinKind::Text) {
        // The pin's file flag is not asked, so a plain text pin can be made a file pin here.
        if (role == "file") return {PinRole::File, readerOf(pin), false};
        if (role == "text") return {PinRole::Other, FileReader::None, false};
        throw UsageError(said + "is a text pin: its role is file or text, not \"" + role + "\"");
    }
    throw UsageError(said + "is a choice: it has no role to choose");
}

std::string guessedSignalWarning(const HostPin& pin, const RoleOfPin& role,
                                 const std::string& stage) {
    if (!role.guessed || role.role != PinRole::Signal || !pin.isInput()) return "";
    // A default that is not a number reads as 0 and gives no warning; "5" gives one.
    if (pin.defaultValue.empty() || std::strtod(pin.defaultValue.c_str(), nullptr) == 0.0) {
        return "";
    }
    return "pin \"" + pin.name + "\" of " + stage +
           " is fed the chain's signal by its name alone, but its default is " + pin.defaultValue +
           " V: if it is a control, write \"" + pin.name + ":=control\"";
}

}  // namespace audio_modules

/*
 * Prints what a module says of itself, followed by a table of its pins. runInfo first has the
 * library identified in a child process under a time limit, and loads it here only after that has
 * succeeded. It then creates and opens an instance, reads the pins from it, and closes the
 * instance before the library. The small text functions each turn one HostPin into a column of the
 * table, while InfoActivity keeps the current step on record in case of a crash.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Commands.h"
#include "CreateInstance.h"
#include "Errors.h"
#include "ModuleIdentity.h"
#include "ModuleLookup.h"
#include "PinRoles.h"
#include "PinSettings.h"
#include "System.h"

namespace audio_modules {

namespace {

// Other and a value outside the enumeration both reach the last return, so the table always has a
// string to print.
const char* kindName(PinKind kind) {
    switch (kind) {
        case PinKind::Choice:
            return "enumeration";
        case PinKind::Text:
            return "text";
        case PinKind::Audio:
            return "audio";
        case PinKind::Other:
            break;
    }
    return "other";
}

// The default as a user would read it: volts for audio pins, the name of the choice for
// enumerations, and the raw text for everything else.
std::string defaultText(const HostPin& pin) {
    // An empty default stays empty instead of becoming a lone unit.
    if (pin.kind == PinKind::Audio && !pin.defaultValue.empty()) {
        return pin.defaultValue + " V";
    }
    if (pin.kind == PinKind::Choice) {
        const std::vector<std::string> choices = choicesOf(pin);
        // A choice's default is an index counted from 0, so "2" shows the third name. Empty or
        // non-numeric text parses as 0 and shows the first. An index past the end falls through to
        // the raw text.
        const size_t chosen = std::strtoul(pin.defaultValue.c_str(), nullptr, 10);
        if (chosen < choices.size()) return choices[chosen];
    }
    return pin.defaultValue;
}

// Metadata means something different for each kind of pin: the list of choices, a file extension
// or a range. Without metadata the column is blank.
std::string detailText(const HostPin& pin) {
    if (pin.metadata.empty()) return "";
    switch (pin.kind) {
        case PinKind::Choice:
            return "choices " + pin.metadata;
        case PinKind::Text:
            return pinRole(pin).role == PinRole::File ? "file, extension " + pin.metadata
                                                      : pin.metadata;
        case PinKind::Audio: {
            // Metadata that yields no range is shown as it stands, so the user still sees it.
            const std::string range = rangeText(pin);
            return range.empty() ? pin.metadata : "range " + range;
        }
        case PinKind::Other:
            break;
    }
    return pin.metadata;
}

// What the pin is to a chain, the word a stage's PIN:=ROLE would give; nothing for a choice
// or a plain text, which a chain only sets.
const char* roleText(const HostPin& pin) {
    const RoleOfPin role = pinRole(pin);
    switch (role.role) {
        case PinRole::Signal:
            return "signal";
        case PinRole::Control:
            return "control";
        case PinRole::File:
            return role.reader == FileReader::Wave ? "file (WAVE)" : "file";
        case PinRole::Other:
            break;
    }
    return "";
}

// A crash while the instance is made or asked names the module (os::setActivity).
class InfoActivity {
public:
    // who_ is a member because setActivity gets a pointer into it. The string has to stay in place
    // until the destructor has passed null.
    explicit InfoActivity(const std::string& path) : who_(moduleLabel(path) + " (" + path + ")") {}
    ~InfoActivity() { os::setActivity(nullptr, nullptr); }
    void set(const char* where) { os::setActivity(who_.c_str(), where); }

private:
    std::string who_;
};

int runInfo(const std::string& module, double timeout, const ModuleFinder& modules) {
    if (module.empty()) {
        throw UsageError(
            "info needs a module: its name (modhost list shows them) or a library path");
    }
    const std::string path = modules.locate(module);
    // A library that never answers is given up in the child, before this process loads it.
    ModuleIdentity identity;
    // An IdentityError becomes a Failure here, with its text unchanged, and the library is then
    // never loaded into this process.
    try {
        identity = identifyInChild(path, timeout).identity;
    } catch (const IdentityError& failure) {
        throw Failure(failure.what());
    }
    InfoActivity activity(path);
    activity.set("while loading");
    std::unique_ptr<ModuleLibrary> library = modules.load(path);
    activity.set("while creating and opening an instance");
    std::unique_ptr<ModuleInstance> instance = createInstance(*library, HostOptions{});
    // Creation reports failure by a null pointer, which has to be caught before open().
    if (instance == nullptr) throw Failure(library->path() + " creates no instance");
    instance->open();
    activity.set("while describing its pins");

    std::printf("library     %s\n", library->path().c_str());
    std::printf("frame       %s\n", frameName(library->frame()));
    std::printf("identifier  %s\n", identity.identifier.c_str());
    std::printf("name        %s\n", identity.name.c_str());
    std::printf("about\n");
    std::string line;
    // The loop runs one step past the end to flush a last line that has no newline. Empty lines
    // inside the text are kept, but a final newline adds none: "a\n\nb\n" prints "a", an empty
    // line and "b".
    for (size_t i = 0; i <= identity.about.size(); ++i) {
        if (i == identity.about.size() || identity.about[i] == '\n') {
            if (i < identity.about.size() || !line.empty()) std::printf("  | %s\n", line.c_str());
            line.clear();
        } else {
            line += identity.about[i];
        }
    }
    std::printf("pins\n");
    std::printf("  %3s  %-18s %-4s %-12s %-8s %-28s %s\n", "#", "name", "dir", "datatype",
                "default", "choices, extension or range", "role");
    const std::vector<HostPin>& pins = instance->pins();
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        // snprintf cuts a longer row at 511 characters, so a module with a very long list of
        // choices cannot overrun the buffer.
        char row[512];
        std::snprintf(row, sizeof row, "  %3zu  %-18s %-4s %-12s %-8s %-28s %s", i,
                      pin.name.c_str(), pin.isInput() ? "in" : "out", kindName(pin.kind),
                      defaultText(pin).c_str(), detailText(pin).c_str(), roleText(pin));
        std::string text = row;
        text.erase(text.find_last_not_of(' ') + 1);  // no padding where there is no role
        std::printf("%s\n", text.c_str());
    }
    activity.set("while closing");
    // The instance goes first because its code lives in the library. Both are released while the
    // activity is still set, so that a crash in closing is attributed to the module. When
    // something throws, reverse destruction of the locals keeps the same order.
    instance.reset();
    library.reset();
    return 0;
}

}  // namespace

Command addInfoCommand(CLI::App& app) {
    struct Parsed {
        std::string module;
        double timeout = IdentifyTimeout;
    };
    // Shared between the options, which write into it during parsing, and the callback, which
    // reads it afterwards and keeps it alive.
    auto parsed = std::make_shared<Parsed>();
    CLI::App* info = app.add_subcommand("info", "show a module's identification and pins");
    info->add_option("module", parsed->module,
                     "a module's name (wave_player, ...) or a library path");
    info->add_option("--timeout", parsed->timeout, TimeoutHelp)
        ->check(secondsAboveZero("the seconds to wait", "5"))
        ->capture_default_str();
    return {info, [parsed](const ModuleFinder& modules, Diagnostics&) {
                return runInfo(parsed->module, parsed->timeout, modules);
            }};
}

}  // namespace audio_modules

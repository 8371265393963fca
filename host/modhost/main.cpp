// modhost: loads module libraries of either frame and runs them offline.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "System.h"

namespace audio_modules {

namespace {

// Each warning once, on stderr: a plot measures each curve twice, and a chain may warn of
// the same thing in several places.
class StandardError : public Diagnostics {
public:
    void warn(const std::string& message) override {
        // Messages count as the same only if the whole text matches; two that differ in one number
        // are both printed.
        if (!told_.insert(message).second) return;
        std::fprintf(stderr, "modhost: warning: %s\n", message.c_str());
    }

private:
    std::set<std::string> told_;
};

// Three choices give "16, 24 or float" and two give "a or b". The first index is tested before the
// last, so a single choice gets no "or".
std::string joinedChoices(const std::vector<std::string>& choices) {
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    }
    return text;
}

// A refusal of the command line: CLI11's words for what it found, with where to look.
int refuse(const CLI::ParseError& error, const std::vector<Command>& commands) {
    std::string help = "modhost --help";
    for (const Command& command : commands) {
        // `parsed` is true once CLI11 has reached that command, so an error within it points to
        // its own help; otherwise the general help stands.
        if (command.app->parsed()) help = "modhost " + command.app->get_name() + " --help";
    }
    std::fprintf(stderr, "modhost: %s; %s lists the options\n", error.what(), help.c_str());
    return 1;
}

// A first word that is neither an option nor a command gets a shorter answer than CLI11's.
bool unknownCommand(const std::vector<std::string>& arguments,
                    const std::vector<Command>& commands) {
    // The program's name is word 0. An empty first word reads as '\0' here, not '-', and so is
    // looked up as a command and refused.
    if (arguments.size() < 2 || arguments[1][0] == '-') return false;
    return std::none_of(commands.begin(), commands.end(), [&](const Command& command) {
        return command.app->get_name() == arguments[1];
    });
}

// An option before the command that is none of modhost's own (CLI11 would ask for a command).
bool unknownOption(const std::vector<std::string>& arguments) {
    // A lone "-" is left to CLI11.
    if (arguments.size() < 2 || arguments[1].size() < 2 || arguments[1][0] != '-') return false;
    // Cuts "--modules=DIR" to "--modules"; with no '=', `find` gives npos and the whole word is
    // kept.
    const std::string name = arguments[1].substr(0, arguments[1].find('='));
    return name != "-h" && name != "--help" && name != "--version" && name != "--modules";
}

// Builds the parser, turns away a bad first word, parses, then runs the chosen command and returns
// its exit code. Refusals return 1.
int run(const std::vector<std::string>& arguments) {
    CLI::App app{"modhost: loads audio module libraries and runs them offline"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "modhost " MODHOST_VERSION
                                      "\nLicensed under the MIT License; the LICENSE file that "
                                      "comes with it has the full text.");
    std::vector<std::string> moduleFolders;
    // CLI11 keeps a reference to `moduleFolders` and fills it during `parse`, so the vector must
    // outlive the parse and is empty before it.
    app.add_option("--modules", moduleFolders,
                   "a folder searched first for modules named by name; may be repeated "
                   "(then MODHOST_MODULES, a list of folders, the installed modules and "
                   "the build's)")
        ->type_name("DIR")
        ->allow_extra_args(false);  // one folder each time: a module name after it stays one
    // Lets `--modules` also be given after the command. CLI11 copies this setting into a
    // subcommand when it is added, so it has to come before the calls below.
    app.fallthrough();
    const std::vector<Command> commands = {addInfoCommand(app),     addListCommand(app),
                                           addRenderCommand(app),   addPlotCommand(app),
                                           addValidateCommand(app), addDemoCommand(app)};
    // Both early checks run before `parse`, which would otherwise report these cases in its own
    // words; the second needs the command list built above.
    if (unknownOption(arguments)) {
        std::fprintf(stderr,
                     "modhost: unknown option \"%s\"; modhost --help lists modhost's own, and "
                     "modhost COMMAND --help a command's, which come after the command\n",
                     arguments[1].c_str());
        return 1;
    }
    if (unknownCommand(arguments, commands)) {
        std::fprintf(stderr, "modhost: unknown command \"%s\"; run modhost --help for the list\n",
                     arguments[1].c_str());
        return 1;
    }
    try {
        std::vector<const char*> words;
        // These pointers borrow from `arguments`, which stays unchanged until the parse is done.
        for (const std::string& argument : arguments) words.push_back(argument.c_str());
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version, with exit code 0; `app.exit` prints their
        // text. Only real errors go to `refuse`.
        if (error.get_exit_code() != 0) return refuse(error, commands);
        return app.exit(error);
    }

    const ModuleFinder modules(moduleFolders);
    StandardError diagnostics;
    for (const Command& command : commands) {
        // An App converts to true once it has been parsed, which picks out the command that was
        // given.
        if (*command.app) return command.run(modules, diagnostics);
    }
    return 1;
}

}  // namespace

// A CLI11 validator returns an empty string to accept and a message to reject. The texts are
// captured by value because the validator outlives this call. With 1, 16, "channels" and "2", the
// input "20" gives "20 channels is outside 1 to 16 channels: give a whole number from 1 to 16,
// such as 2".
CLI::Validator wholeNumberIn(int low, int high, const char* unit, const char* example) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    const std::string give = ": give a whole number from " + range + ", such as " + example;
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // `strtoll` turns an empty text into 0 with `end` on the terminator, hence the
            // separate test. "2.5" stops at the point and is refused.
            if (text.empty() || *end != '\0')
                return text + " is not a whole number of " + unit + give;
            // On overflow `strtoll` returns the nearest long long limit, which lies outside int
            // where long long is wider, so huge numbers get the range message.
            if (value < low || value > high) {
                return text + " " + unit + " is outside " + range + " " + unit + give;
            }
            return "";
        },
        "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

CLI::Validator secondsAboveZero(const char* what, const char* example) {
    const std::string give = std::string(": give ") + what + ", above 0, such as " + example;
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // `strtod` also takes "inf" and "nan", and returns infinity for a number too large;
            // `isfinite` refuses them all.
            if (text.empty() || *end != '\0' || !std::isfinite(value)) {
                return "\"" + text + "\" is not a number of seconds" + give;
            }
            return value > 0.0 ? "" : text + " s is no time at all" + give;
        },
        "POSITIVE");
}

CLI::Validator oneOf(const std::vector<std::string>& choices, const char* what) {
    std::string shown;
    for (const std::string& choice : choices) shown += (shown.empty() ? "" : ",") + choice;
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // The match is exact, including case.
            if (std::find(choices.begin(), choices.end(), text) != choices.end()) return "";
            return text + " is not " + what + ": give " + joinedChoices(choices);
        },
        "{" + shown + "}");
}

}  // namespace audio_modules

int main(int argc, char** argv) {
    using namespace audio_modules;
    try {
        const std::vector<std::string> arguments = os::commandLine(argc, argv);
        // Done before `run`, so that the streams are set before a command uses them.
        os::useBinaryStandardStreams();
        return run(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "modhost: %s\n", error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "modhost: %s\n", error.what());
        return 2;
    }
}

// modhost: loads module libraries of either frame and runs them offline.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "System.h"

namespace audio_modules {

namespace {

// Each warning once, on stderr.
class StandardError : public Diagnostics {
public:
    void warn(const std::string& message) override {
        std::fprintf(stderr, "modhost: warning: %s\n", message.c_str());
    }
};

// A first word that is neither an option nor a command gets a shorter answer than CLI11's.
bool unknownCommand(const std::vector<std::string>& arguments,
                    const std::vector<Command>& commands) {
    if (arguments.size() < 2 || arguments[1][0] == '-') return false;
    return std::none_of(commands.begin(), commands.end(), [&](const Command& command) {
        return command.app->get_name() == arguments[1];
    });
}

int run(const std::vector<std::string>& arguments) {
    CLI::App app{"modhost: loads audio module libraries and runs them offline"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "modhost " MODHOST_VERSION
                                      "\nLicensed under the MIT License; the LICENSE file that "
                                      "comes with it has the full text.");
    std::vector<std::string> moduleFolders;
    app.add_option("--modules", moduleFolders,
                   "a folder searched first for modules named by name; may be repeated "
                   "(then MODHOST_MODULES, a list of folders, the installed modules and "
                   "the build's)")
        ->type_name("DIR")
        ->allow_extra_args(false);  // one folder each time: a module name after it stays one
    app.fallthrough();
    const std::vector<Command> commands = {addInfoCommand(app),     addListCommand(app),
                                           addRenderCommand(app),   addPlotCommand(app),
                                           addValidateCommand(app), addDemoCommand(app)};
    if (unknownCommand(arguments, commands)) {
        std::fprintf(stderr, "modhost: unknown command \"%s\"; run modhost --help for the list\n",
                     arguments[1].c_str());
        return 1;
    }
    try {
        std::vector<const char*> words;
        for (const std::string& argument : arguments) words.push_back(argument.c_str());
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : 1;
    }

    const ModuleFinder modules(moduleFolders);
    StandardError diagnostics;
    for (const Command& command : commands) {
        if (*command.app) return command.run(modules, diagnostics);
    }
    return 1;
}

}  // namespace

}  // namespace audio_modules

int main(int argc, char** argv) {
    using namespace audio_modules;
    try {
        const std::vector<std::string> arguments = os::commandLine(argc, argv);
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

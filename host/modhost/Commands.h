#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "ModuleLookup.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace audio_modules {

// One subcommand: its options, declared beside its run function, and what runs it once the
// command line is parsed, with the modules the command line's folders find. Run returns the
// exit code or throws UsageError or Failure.
struct Command {
    CLI::App* app = nullptr;
    std::function<int(const ModuleFinder&, Diagnostics&)> run;
};

// Checks of an option's value whose refusals say what to give, in modhost's words; --help
// shows them as CLI11 shows its own. A whole number from `low` to `high` in `unit` ("Hz"),
// with an example.
CLI::Validator wholeNumberIn(int low, int high, const char* unit, const char* example);
// A number of seconds above 0 ("the seconds to render").
CLI::Validator secondsAboveZero(const char* what, const char* example);
// One of `choices`, for an option named by `what` ("a sample format").
CLI::Validator oneOf(const std::vector<std::string>& choices, const char* what);

// The help of list's and info's --timeout.
constexpr const char* TimeoutHelp =
    "seconds a library may take to load and say who it is before it is given up";

// Each adds its subcommand to `app`.
Command addInfoCommand(CLI::App& app);
Command addListCommand(CLI::App& app);
Command addRenderCommand(CLI::App& app);
Command addPlotCommand(CLI::App& app);
Command addValidateCommand(CLI::App& app);
Command addDemoCommand(CLI::App& app);

}  // namespace audio_modules

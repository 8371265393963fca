#pragma once

#include <functional>

#include "Diagnostics.h"
#include "ModuleLookup.h"

namespace CLI {
class App;
}

namespace audio_modules {

// One subcommand: its options, declared beside its run function, and what runs it once the
// command line is parsed, with the modules the command line's folders find. Run returns the
// exit code or throws UsageError or Failure.
struct Command {
    CLI::App* app = nullptr;
    std::function<int(const ModuleFinder&, Diagnostics&)> run;
};

// Each adds its subcommand to `app`.
Command addInfoCommand(CLI::App& app);
Command addListCommand(CLI::App& app);
Command addRenderCommand(CLI::App& app);
Command addPlotCommand(CLI::App& app);
Command addValidateCommand(CLI::App& app);
Command addDemoCommand(CLI::App& app);

}  // namespace audio_modules

// modhost: loads module libraries of either frame and runs them offline.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <random>

#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "System.h"

namespace audio_modules {

void warn(const std::string& message) {
    std::fprintf(stderr, "modhost: warning: %s\n", message.c_str());
}

}  // namespace audio_modules

int main(int argc, char** argv) {
    using namespace audio_modules;
    std::vector<std::string> arguments;
    try {
        arguments = os::commandLine(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "modhost: %s\n", error.what());
        return 1;
    }
    os::useBinaryStandardStreams();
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

    std::string module;
    CLI::App* info = app.add_subcommand("info", "show a module's identification and pins");
    info->add_option("module", module, "a module's name (wave_player, ...) or a library path")
        ->required();

    CLI::App* list = app.add_subcommand("list", "show the module path and the modules on it");

    RenderOptions render;
    std::string format;
    CLI::App* renderCommand =
        app.add_subcommand("render", "run a chain of modules offline and write an audio file");
    renderCommand
        ->add_option("stages", render.stages,
                     "MODULE [PIN=VALUE ...] for each stage; a value is volts (2.5), a ramp "
                     "over the render (4:6), a choice (Rev or 1), a path, or values from given "
                     "seconds (Fwd,Rev@3.2)")
        ->required();
    renderCommand
        ->add_option("-o,--output", render.output,
                     "the file to write, in the format its extension names (.wav, .flac, "
                     ".aiff, ...); - for a WAV stream on standard output")
        ->required();
    renderCommand->add_option("--controls", render.controls,
                              "also write every control output (\"File Pos\", ...) of every "
                              "stage, one channel each, as 32-bit float");
    renderCommand->add_option("-i,--input", render.input,
                              "audio file feeding the first stage; - for a stream on standard "
                              "input");
    renderCommand
        ->add_option("-r,--rate", render.rate, "sample rate (default: the input's, or 44100)")
        ->check(CLI::Range(1000, 768000));
    renderCommand->add_option("-b,--block", render.blockSize, "block size")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    renderCommand
        ->add_option("-l,--length", render.seconds,
                     "seconds to render (default: the input's length, or 1)")
        ->check(CLI::PositiveNumber);
    renderCommand
        ->add_option("-f,--format", format, "16, 24 or float (default: the input's depth, else 24)")
        ->check(CLI::IsMember({"16", "24", "float"}));
    bool noDither = false;
    renderCommand->add_flag("--no-dither", noDither,
                            "no TPDF dither when writing 16-bit samples (the dither's noise is "
                            "the same on every run)");

    renderCommand->add_flag("--strict", render.strict,
                            "refuse to render when a module cannot play a file given to it");

    PlotOptions plot;
    CLI::App* plotCommand = app.add_subcommand(
        "plot", "draw a module's magnitude response, measured from its impulse response");
    plotCommand->add_option("module", plot.module, "a module's name or a library path")->required();
    plotCommand->add_option("settings", plot.settings,
                            "PIN=VALUE ... for one curve; a lone + begins the next curve");
    plotCommand->add_option("-o,--output", plot.output, "the SVG file to write")->required();
    plotCommand->add_option("-r,--rate", plot.rate, "sample rate")
        ->check(CLI::Range(8000, 192000))
        ->capture_default_str();

    ValidateOptions validation;
    validation.seed = std::random_device{}();
    CLI::App* validate = app.add_subcommand("validate", "run the conformance and stress checks");
    validate->add_option("modules", validation.modules,
                         "modules' names or library paths, each validated in turn");
    validate->add_option("--seed", validation.seed,
                         "seed of the random choices, to repeat a run (default: a random one)");
    validate
        ->add_option("--timeout", validation.timeout,
                     "seconds a check may take before it fails as hung")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    validate->add_flag("--list", validation.list, "list the checks' names and what they check");
    validate->add_option("--only", validation.only, "run only these checks (names, commas between)")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_option("--skip", validation.skip, "skip these checks (names, commas between)")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_flag("--json", validation.json,
                       "one JSON document on stdout: per check its name, result, detail, time");
    validate
        ->add_option("--sample-rates", validation.sampleRates,
                     "sample rates to run the checks at (commas between)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(1000, 768000))
        ->capture_default_str();
    validate
        ->add_option("--block-sizes", validation.blockSizes,
                     "block sizes to run the checks at (commas between)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    validate
        ->add_option("--repeat", validation.repeat,
                     "runs of the checks, the seed one higher each time")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();

    validate->add_option(ValidateOptions::ChildOption, validation.childFixture)->group("");

    std::string folder = "out/demo";
    CLI::App* demo = app.add_subcommand(
        "demo", "play a synthesised source through all three modules into a folder");
    demo->add_option("-o,--output", folder, "folder for the demo's files")->capture_default_str();

    const CLI::App* commands[] = {info, list, renderCommand, plotCommand, validate, demo};
    const bool known = std::any_of(
        std::begin(commands), std::end(commands),
        [&](const CLI::App* c) { return arguments.size() > 1 && c->get_name() == arguments[1]; });
    if (arguments.size() > 1 && arguments[1][0] != '-' && !known) {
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

    setModuleFolders(moduleFolders);
    try {
        if (*info) return runInfo(module);
        if (*list) return runList();
        if (*renderCommand) {
            if (!format.empty()) {
                render.format.depth = parseSampleFormat(format);
                render.format.depthChosen = true;
            }
            render.format.dither = !noDither;
            return runRender(render);
        }
        if (*plotCommand) return runPlot(plot);
        if (*validate) return runValidate(validation);
        if (*demo) return runDemo(folder);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "modhost: %s\n", error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "modhost: %s\n", error.what());
        return 2;
    }
    return 1;
}

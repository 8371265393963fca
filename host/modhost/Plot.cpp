/*
 * Measures the magnitude response of one module under one or more groups of settings and draws the
 * curves into a single plot. runPlot checks the arguments and the target, splits the settings into
 * curves, measures each one through measureResponse, and writes the file. Only then does it report
 * the result and warn of curves for which a single response does not describe the module.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "PlotFile.h"
#include "SvgPlot.h"

namespace audio_modules {

namespace {

// Filled by the command-line parser; an empty module or output means that it was not given, and
// runPlot refuses it.
struct PlotOptions {
    std::string module;
    std::vector<std::string> settings;  // PIN=VALUE ..., curves separated by "+"
    std::string output;
    int rate = 44100;
};

int runPlot(const PlotOptions& options, const ModuleFinder& modules, Diagnostics& diagnostics) {
    if (options.output.empty()) {
        throw UsageError(
            "plot needs -o FILE (--output), the file to write: NAME.svg, NAME.png, "
            "or - for the SVG on standard output");
    }
    if (options.module.empty()) {
        throw UsageError(
            "plot needs a module: its name or a library path, then its settings, such as "
            "modhost plot band_equalizer \"Mid Gain=6\" -o eq.svg");
    }
    // Refused before the measurement, which takes a while.
    const PlotKind kind = checkPlotTarget(options.output);
    // Starting with one empty group means that a plot without settings still draws one curve, of
    // the module as it comes.
    std::vector<std::vector<std::string>> settings(1);
    for (const std::string& word : options.settings) {
        // "Mid Gain=6" + "Mid Gain=-6" gives two groups of one setting each. A lone + opens a new
        // group even if nothing follows, so that group is measured without settings.
        if (word == "+") {
            settings.emplace_back();
        } else {
            settings.back().push_back(word);
        }
    }
    std::vector<ResponseCurve> curves;
    // The groups are measured independently: a setting of one curve does not carry over to the
    // next, and has to be repeated there if it should apply.
    for (const std::vector<std::string>& curve : settings) {
        curves.push_back(
            measureResponse(options.module, curve, options.rate, modules, diagnostics));
    }
    // The plot's upper end is half the sample rate, 22050 Hz at the default 44100.
    writeResponsePlot(options.output, moduleLabel(options.module) + ": magnitude response", curves,
                      options.rate);
    // The SVG itself is standard output's then.
    std::fprintf(kind == PlotKind::StandardOutput ? stderr : stdout,
                 "wrote %s: %zu curve%s from 20 Hz to %d Hz\n",
                 kind == PlotKind::StandardOutput ? "the SVG" : options.output.c_str(),
                 curves.size(), curves.size() == 1 ? "" : "s", options.rate / 2);
    // A linear module has the same response, relative to its input, at every impulse level. A
    // difference above the tolerance means the drawn curve holds for the 1 V impulse and not in
    // general, so the plot is kept but the user is told, once for each such curve.
    for (const ResponseCurve& curve : curves) {
        if (curve.levelDifferenceDb <= LinearToleranceDb) continue;
        char difference[32];
        std::snprintf(difference, sizeof difference, "%.1f dB", curve.levelDifferenceDb);
        diagnostics.warn(moduleLabel(options.module) + " is not linear: with " + curve.label +
                         " its response to a 0.1 V impulse differs by up to " + difference +
                         " from that to 1 V, which the plot draws");
    }
    return 0;
}

constexpr const char* PlotHelp =
    "the file to write: NAME.svg, NAME.png (not by modhost.exe: use an SVG or the Linux "
    "modhost), or - for the SVG on standard output; an existing file is replaced only if it "
    "is an earlier plot of the same kind";

}  // namespace

Command addPlotCommand(CLI::App& app) {
    // Lives on in the callback, since the options below write into it when the command line is
    // parsed, after this function has returned.
    auto plot = std::make_shared<PlotOptions>();
    CLI::App* command = app.add_subcommand(
        "plot", "draw a module's magnitude response, measured from its impulse response");
    command->add_option("module", plot->module, "a module's name or a library path");
    // Takes all remaining words, the lone + among them, in the order given; runPlot relies on that
    // order to form the curves.
    command->add_option("settings", plot->settings,
                        "PIN=VALUE ... for one curve; a lone + begins the next curve");
    command->add_option("-o,--output", plot->output, PlotHelp);
    command->add_option("-r,--rate", plot->rate, "sample rate")
        ->check(wholeNumberIn(8000, 192000, "Hz", "48000"))
        ->capture_default_str();
    return {command, [plot](const ModuleFinder& modules, Diagnostics& diagnostics) {
                return runPlot(*plot, modules, diagnostics);
            }};
}

}  // namespace audio_modules

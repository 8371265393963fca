#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioFiles.h"

namespace audio_modules {

// The subcommands; each returns the exit code or throws UsageError or Failure.

int runInfo(const std::string& module);

int runList();

struct RenderOptions {
    std::vector<std::string> stages;  // MODULE [PIN=VALUE ...] [MODULE [PIN=VALUE ...] ...]
    std::string input;
    std::string output;
    std::string controls;  // a file for the control outputs, when given
    int rate = 0;          // 0: the input's rate, or 44100
    int blockSize = 256;
    double seconds = 0.0;  // 0: the input's length, or one second
    OutputFormat format;   // the depth follows the input's unless chosen, else 24-bit
    bool strict = false;   // a file pin's file the module cannot play stops the render
};
int runRender(const RenderOptions& options);

struct PlotOptions {
    std::string module;
    std::vector<std::string> settings;  // PIN=VALUE ..., curves separated by "+"
    std::string output;
    int rate = 44100;
};
int runPlot(const PlotOptions& options);

struct ValidateOptions {
    std::vector<std::string> modules;
    unsigned seed = 0;
    double timeout = 30.0;  // seconds a check may run before it fails as hung
    bool list = false;
    std::vector<std::string> only;  // check names; empty: all
    std::vector<std::string> skip;
    bool json = false;
    std::vector<int> sampleRates = {44100, 48000, 96000};
    std::vector<int32_t> blockSizes = {512};
    int repeat = 1;  // runs, with the seed counting up from --seed

    // A hidden option naming the fixture file: this process is a check's child (on systems
    // that start a new program for it), and runs the one check --only names.
    static constexpr const char* ChildOption = "--check-in-child";
    std::string childFixture;
};
int runValidate(const ValidateOptions& options);

int runDemo(const std::string& folder);

}  // namespace audio_modules

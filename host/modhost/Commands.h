#pragma once

#include <string>
#include <vector>

#include "AudioFiles.h"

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

int runValidate(const std::string& module, unsigned seed);

int runDemo(const std::string& folder);

#pragma once

#include <string>
#include <vector>

#include "Diagnostics.h"
#include "ModuleLookup.h"

namespace audio_modules {

// A module's magnitude response at log-spaced frequencies from 20 Hz to half the rate.
struct ResponseCurve {
    std::string label;  // the settings it was measured with
    std::vector<double> hz;
    std::vector<double> db;
    std::vector<double> bandHz;  // frequencies of the module's "... Cut" pins
    std::vector<std::string> bandNames;
    // The largest difference between the responses to impulses of two heights: more than a
    // fraction of a dB for a module that is not linear.
    double levelDifferenceDb = 0.0;
};

// The largest level difference that still counts as a linear response.
constexpr double LinearToleranceDb = 0.5;

// Feeds an impulse into the module's signal input and transforms what comes out of its
// first signal output, at two heights; the curve is the response to one volt. Throws
// UsageError or Failure.
ResponseCurve measureResponse(const std::string& module, const std::vector<std::string>& settings,
                              int rate, const ModuleFinder& modules, Diagnostics& diagnostics);

}  // namespace audio_modules

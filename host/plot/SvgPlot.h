#pragma once

#include <string>
#include <vector>

#include "Response.h"

namespace audio_modules {

// Writes the curves over a logarithmic frequency axis (20 Hz to half the rate) and a dB axis,
// with grid, labels, a legend and the band frequencies marked, to `path` as writePlotFile
// does. Throws UsageError, Failure.
void writeResponsePlot(const std::string& path, const std::string& title,
                       const std::vector<ResponseCurve>& curves, int rate);

}  // namespace audio_modules

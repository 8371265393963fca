#include <cstdio>

#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "SvgPlot.h"

namespace audio_modules {

int runPlot(const PlotOptions& options) {
    std::vector<std::vector<std::string>> settings(1);
    for (const std::string& word : options.settings) {
        if (word == "+") {
            settings.emplace_back();
        } else {
            settings.back().push_back(word);
        }
    }
    std::vector<ResponseCurve> curves;
    for (const std::vector<std::string>& curve : settings) {
        curves.push_back(measureResponse(options.module, curve, options.rate));
    }
    writeResponsePlot(options.output, moduleLabel(options.module) + ": magnitude response", curves,
                      options.rate);
    std::printf("wrote %s: %zu curve%s from 20 Hz to %d Hz\n", options.output.c_str(),
                curves.size(), curves.size() == 1 ? "" : "s", options.rate / 2);
    for (const ResponseCurve& curve : curves) {
        if (curve.levelDifferenceDb <= LinearToleranceDb) continue;
        char difference[32];
        std::snprintf(difference, sizeof difference, "%.1f dB", curve.levelDifferenceDb);
        warn(moduleLabel(options.module) + " is not linear: with " + curve.label +
             " its response to a 0.1 V impulse differs by up to " + difference +
             " from that to 1 V, which the plot draws");
    }
    return 0;
}

}  // namespace audio_modules

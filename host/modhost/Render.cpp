#include <cmath>
#include <memory>

#include "Chain.h"
#include "Commands.h"
#include "Errors.h"

namespace {

// MODULE [PIN=VALUE ...] ...: every word without "=" begins a new stage.
std::vector<StagePlan> parseStages(const std::vector<std::string>& words) {
    std::vector<StagePlan> stages;
    for (const std::string& word : words) {
        if (word.find('=') == std::string::npos) {
            stages.push_back({word, {}, {}});
        } else if (stages.empty()) {
            throw UsageError("setting \"" + word + "\" comes before any module");
        } else {
            stages.back().settings.push_back(word);
        }
    }
    if (stages.empty()) throw UsageError("no module given");
    return stages;
}

}  // namespace

int runRender(const RenderOptions& options) {
    ChainPlan plan;
    plan.stages = parseStages(options.stages);
    std::unique_ptr<WaveReader> input;
    if (!options.input.empty()) {
        input = std::make_unique<WaveReader>(options.input);
        plan.input = input.get();
        if (options.rate != 0 && options.rate != input->rate()) {
            throw UsageError(options.input + " runs at " + std::to_string(input->rate()) +
                             " Hz, not at the --rate of " + std::to_string(options.rate));
        }
    }
    plan.rate = options.rate != 0 ? options.rate : input != nullptr ? input->rate() : 44100;
    plan.blockSize = options.blockSize;
    plan.frames = options.seconds > 0.0 ? std::llround(options.seconds * plan.rate)
                  : input != nullptr    ? input->frames()
                                        : plan.rate;
    plan.progress = true;
    WaveWriter output(options.output, options.format);
    const ChainResult result = renderChain(plan, output);
    output.close();
    printSummary(stdout, options.output, result, options.format);
    return 0;
}

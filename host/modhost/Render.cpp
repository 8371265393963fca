#include <cmath>
#include <memory>

#include "Chain.h"
#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "OutputFile.h"
#include "PlayableFile.h"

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

// Every file the render reads must survive it.
void refuseToOverwriteWhatIsRead(const RenderOptions& options, const Chain& chain) {
    std::vector<ReadFile> reads;
    if (!options.input.empty()) reads.push_back({options.input, "the input"});
    for (const FilePinSetting& file : chain.filePins()) {
        reads.push_back({file.path, "the file of pin \"" + file.pin + "\" of " + file.stage});
    }
    refuseToOverwrite(options.output, reads);
}

// A file the module cannot play would make it play silence without a word. Returns whether
// one was found.
bool checkFilePins(const Chain& chain, bool strict) {
    bool found = false;
    for (const FilePinSetting& file : chain.filePins()) {
        const std::string why = whyUnplayable(file.path);
        if (why.empty()) continue;
        const std::string message =
            file.stage + " cannot play " + file.path + " (pin \"" + file.pin + "\"): " + why;
        if (strict) throw Failure(message);
        warn(message + "; the module plays silence (--strict refuses to render)");
        found = true;
    }
    return found;
}

void reportClipping(const RenderOptions& options, const ChainResult& result) {
    if (options.format == SampleFormat::Float) return;
    std::string counts;
    for (size_t c = 0; c < result.beyondFullScale.size(); ++c) {
        const int64_t clipped = result.beyondFullScale[c];
        if (clipped == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(clipped) + " in channel " +
                  std::to_string(c + 1);
    }
    if (counts.empty()) return;
    char peak[80];
    std::snprintf(peak, sizeof peak, "%.4f (%+.1f dBFS)", result.peak,
                  20.0 * std::log10(result.peak));
    warn(options.output + ": clipped samples: " + counts + "; the peak before quantisation is " +
         peak + ": lower the level, or write -f float");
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
    Chain chain(plan);
    refuseToOverwriteWhatIsRead(options, chain);
    bool silenceExplained = checkFilePins(chain, options.strict);
    if (input == nullptr && chain.firstStageUnfed()) {
        silenceExplained = true;
        warn(moduleLabel(plan.stages[0].module) +
             " is the first stage and nothing feeds its signal input, so it processes silence: "
             "give --input FILE, or set the input pin");
    }

    WaveWriter output(options.output, options.format);
    const ChainResult result = chain.run(output);
    output.close();
    printSummary(stdout, options.output, result, options.format);
    reportClipping(options, result);
    // The first silent stage is the one to look at, unless a warning above said why.
    for (size_t i = 0; i < result.stages.size() && !silenceExplained; ++i) {
        if (!result.stages[i].silent) continue;
        warn("stage " + std::to_string(i + 1) + " (" + result.stages[i].label +
             ") output only silence");
        break;
    }
    return 0;
}

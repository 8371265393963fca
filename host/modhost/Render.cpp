/*
 * Runs a chain of modules offline and writes the result as an audio file. runRender opens the
 * input, settles rate, length and depth from the options and that input, builds the Chain, checks
 * it, and then runs it. The checks stand between building and running because they ask the chain
 * for its file pins and control outputs. Afterwards the files are closed, and the summary and the
 * warnings about clipping and silence are drawn from the ChainResult.
 */
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "Chain.h"
#include "Commands.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "OutputFile.h"
#include "PlayableFile.h"
#include "StageGrammar.h"

namespace audio_modules {

namespace {

// The zeros for rate and seconds mean "not given". The command's range checks refuse a typed 0, so
// the two cases cannot be confused.
struct RenderOptions {
    std::vector<std::string> stages;  // MODULE [PIN=VALUE ...] [MODULE [PIN=VALUE ...] ...]
    std::string input;
    std::string output;
    std::string controls;  // a file for the control outputs, when given
    int rate = 0;          // 0: the input's rate, or 44100
    int blockSize = 256;
    double seconds = 0.0;  // 0: the input's length, or as long as the first stage plays
    OutputFormat format;   // the depth follows the input's unless chosen, else 24-bit
    bool strict = false;   // a file pin's file the module cannot play stops the render
};

// Every file the render reads must survive it.
void refuseToOverwriteWhatIsRead(const RenderOptions& options, const Chain& chain) {
    // The list covers the input and the file of every file pin, each with a description that the
    // error message quotes. The control file is held against the same list as the main output.
    std::vector<ReadFile> reads;
    if (!options.input.empty()) reads.push_back({options.input, "the input"});
    for (const FilePinSetting& file : chain.filePins()) {
        reads.push_back({file.path, "the file of pin \"" + file.pin + "\" of " + file.stage});
    }
    refuseToOverwrite(options.output, reads);
    if (!options.controls.empty()) refuseToOverwrite(options.controls, reads);
}

std::string cannotPlay(const FilePinSetting& file, const std::string& why) {
    return file.stage + " cannot play " + file.path + " (pin \"" + file.pin + "\"): " + why;
}

// A path to a pipe, a folder or a device is refused before anything opens it, strict or not:
// a module that opened a FIFO would wait for its writer, and the render with it.
void refuseFilePinsThatNameNoRegularFile(const Chain& chain) {
    // Stops at the first offending pin, and has to run before checkFilePins, which looks into the
    // files.
    for (const FilePinSetting& file : chain.filePins()) {
        const std::string why = whyNoRegularFile(file.path, file.reader);
        if (!why.empty()) throw Failure(cannotPlay(file, why));
    }
}

// A file the module cannot play would make it play silence without a word. Returns whether
// one was found.
bool checkFilePins(const Chain& chain, bool strict, Diagnostics& diagnostics) {
    // With strict, the first unplayable file ends the render. Without it, every such file gets its
    // own warning, and the result tells the caller that silence has been explained.
    bool found = false;
    for (const FilePinSetting& file : chain.filePins()) {
        const std::string why = whyUnreadable(file.path, file.reader);
        if (why.empty()) continue;
        const std::string message = cannotPlay(file, why);
        if (strict) throw Failure(message);
        diagnostics.warn(message + "; the module plays silence (--strict refuses to render)");
        found = true;
    }
    return found;
}

// Says nothing for an output format that does not clip, or when no channel went beyond full scale.
void reportClipping(const RenderOptions& options, const AudioFileWriter& output,
                    const ChainResult& result, Diagnostics& diagnostics) {
    if (!output.clips()) return;
    std::string counts;
    // Channels are counted from 1 and those without clipping are left out: counts of 3, 0 and 5
    // give "3 in channel 1, 5 in channel 3".
    for (size_t c = 0; c < result.beyondFullScale.size(); ++c) {
        const int64_t clipped = result.beyondFullScale[c];
        if (clipped == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(clipped) + " in channel " +
                  std::to_string(c + 1);
    }
    if (counts.empty()) return;
    // Reached only when some sample went beyond full scale, so log10 is not asked for the level of
    // silence. A peak of 1.25 prints as 1.2500 (+1.9 dBFS).
    char peak[120];
    std::snprintf(peak, sizeof peak, "%.4f (%+.1f dBFS) at the samples, %+.1f dBTP between them",
                  result.peak, 20.0 * std::log10(result.peak), 20.0 * std::log10(result.truePeak));
    diagnostics.warn(options.output + ": clipped samples: " + counts +
                     "; the peak before quantisation is " + peak +
                     ": lower the level, or write -f float");
}

// Returns null when no input was named, and the rest of the render reads null as "no input".
std::unique_ptr<AudioFileReader> openInput(const RenderOptions& options, Diagnostics& diagnostics) {
    if (options.input.empty()) return nullptr;
    auto input = std::make_unique<AudioFileReader>(options.input);
    // An explicit rate must match the file's, as nothing here resamples. Rate 0 accepts whatever
    // the file has.
    if (options.rate != 0 && options.rate != input->rate()) {
        const std::string rate = std::to_string(input->rate());
        const std::string wanted = std::to_string(options.rate);
        throw UsageError(options.input + " runs at " + rate + " Hz, not at the --rate of " +
                         wanted +
                         ", and modhost does not convert rates: leave out -r to render at " + rate +
                         " Hz, or convert the file first (sox " + options.input + " -r " + wanted +
                         " converted.wav)");
    }
    // A shortfall in the input is only a warning; the render goes on with what the reader offers.
    if (!input->shortfall().empty()) diagnostics.warn(input->shortfall());
    return input;
}

// The plan borrows the input through a plain pointer. runRender owns the reader and keeps it until
// the chain is done.
ChainPlan planFor(const RenderOptions& options, AudioFileReader* input) {
    ChainPlan plan;
    plan.input = input;
    // An explicit rate comes first, then the input's, then 44100. It is settled before the stages
    // are parsed and the length is computed, as both depend on it.
    plan.rate = options.rate != 0 ? options.rate : input != nullptr ? input->rate() : 44100;
    plan.stages = parseStages(options.stages, plan.rate);
    plan.blockSize = options.blockSize;
    // A given length wins over the input's: 2.5 s at 48000 Hz is 120000 frames. With neither, the
    // length is left to the file that the first stage plays.
    plan.frames = options.seconds > 0.0 ? std::llround(options.seconds * plan.rate)
                  : input != nullptr    ? input->frames()
                                        : AsLongAsTheFilePlays;
    plan.progress = true;
    return plan;
}

std::unique_ptr<AudioFileWriter> openControls(const RenderOptions& options) {
    if (options.controls.empty()) return nullptr;
    // Two writers on one name would replace each other's result.
    if (options.controls == options.output) {
        throw UsageError("--controls and --output both name " + options.output);
    }
    // The control file is written as float whatever -f says, since -f applies to the main output.
    return std::make_unique<AudioFileWriter>(options.controls,
                                             OutputFormat{SampleFormat::Float, true, false});
}

// What stops the render before it starts, or makes it play silence. Returns whether a
// warning said why a stage will be silent.
bool checkBeforeRendering(const RenderOptions& options, const ChainPlan& plan, const Chain& chain,
                          bool withControls, Diagnostics& diagnostics) {
    // Refused before any audio is processed, since the control file would have no channels.
    if (withControls && chain.controlNames().empty()) {
        throw UsageError("no stage has a control output for --controls to record");
    }
    // The order matters: pipes and devices are turned away first, then outputs that would destroy
    // a source, and only then are the files examined for content.
    refuseFilePinsThatNameNoRegularFile(chain);
    refuseToOverwriteWhatIsRead(options, chain);
    bool silenceExplained = checkFilePins(chain, options.strict, diagnostics);
    // Not an error, because a chain may be run on silence on purpose. It does count as an
    // explanation, so no second warning about silent output follows.
    if (plan.input == nullptr && chain.firstStageUnfed()) {
        silenceExplained = true;
        diagnostics.warn(
            moduleLabel(plan.stages[0].module) +
            " is the first stage and nothing feeds its signal input, so it processes silence: "
            "give --input FILE, or set the input pin");
    }
    return silenceExplained;
}

void printControls(std::FILE* summary, const RenderOptions& options, const Chain& chain) {
    const std::vector<std::string> names = chain.controlNames();
    std::fprintf(summary, "wrote %s: the control outputs, in stream values (1.0 is 10 V)\n",
                 options.controls.c_str());
    // Names and channels share one order, so name i belongs to channel i + 1 of the control file.
    for (size_t i = 0; i < names.size(); ++i) {
        std::fprintf(summary, "  channel %zu %s\n", i + 1, names[i].c_str());
    }
}

// The first silent stage is the one to look at.
void warnOfSilence(const ChainResult& result, Diagnostics& diagnostics) {
    // Stages after a silent one are often silent merely because it feeds them nothing, so they are
    // not reported.
    for (size_t i = 0; i < result.stages.size(); ++i) {
        if (!result.stages[i].silent) continue;
        diagnostics.warn("stage " + std::to_string(i + 1) + " (" + result.stages[i].label +
                         ") output only silence");
        break;
    }
}

int runRender(const RenderOptions& options, const ModuleFinder& modules, Diagnostics& diagnostics) {
    if (options.output.empty()) {
        throw UsageError(
            "render needs -o FILE (--output), the file to write, such as -o out.wav; "
            "-o - writes a WAV stream to standard output");
    }
    if (options.stages.empty()) {
        throw UsageError(
            "render needs a chain: one module or more after the options, each with its "
            "settings, such as modhost render -i in.wav -o out.wav soft_distortion Shape=7");
    }
    const std::unique_ptr<AudioFileReader> input = openInput(options, diagnostics);
    // Taken from the options and the input; the finder is added next, and must be there before the
    // Chain is built from the plan.
    ChainPlan plan = planFor(options, input.get());
    plan.modules = modules;
    OutputFormat format = options.format;
    // Without -f, a 16-bit input gives a 16-bit output. With no input either, the format's own
    // default depth remains.
    if (!format.depthChosen && input != nullptr) format.depth = input->depth();
    AudioFileWriter output(options.output, format);
    const std::unique_ptr<AudioFileWriter> controls = openControls(options);
    Chain chain(plan, diagnostics);
    const bool silenceExplained =
        checkBeforeRendering(options, plan, chain, controls != nullptr, diagnostics);

    // Sent to stderr because standard output may be carrying the audio.
    if (!chain.lengthNote().empty())
        std::fprintf(stderr, "modhost: %s\n", chain.lengthNote().c_str());
    // controls.get() is null when no control file was asked for, and the chain then records none.
    const ChainResult result = chain.run(output, controls.get());
    // Both files are closed before the summary is printed, so it does not announce a file that is
    // still being written.
    output.close();
    if (controls != nullptr) controls->close();
    // The summary goes to stderr when the audio itself goes to standard output.
    std::FILE* summary = options.output == "-" ? stderr : stdout;
    printSummary(summary, options.output == "-" ? "standard output" : options.output, result,
                 output.description());
    if (controls != nullptr) printControls(summary, options, chain);
    reportClipping(options, output, result, diagnostics);
    // Unless a warning above said why.
    if (!silenceExplained) warnOfSilence(result, diagnostics);
    return 0;
}

}  // namespace

Command addRenderCommand(CLI::App& app) {
    // The format and the dither flag are held apart from RenderOptions because they need
    // translating after parsing; the other options are written straight into it.
    struct Parsed {
        RenderOptions options;
        std::string format;
        bool noDither = false;
    };
    auto parsed = std::make_shared<Parsed>();
    // A reference into the shared object, not a copy: the options bound below write to it when the
    // command line is parsed.
    RenderOptions& render = parsed->options;
    CLI::App* command =
        app.add_subcommand("render", "run a chain of modules offline and write an audio file");
    command->add_option("stages", render.stages, StageWordsHelp);
    command->add_option("-o,--output", render.output,
                        "the file to write, in the format its extension names (.wav, .flac, "
                        ".aiff, ...); - for a WAV stream on standard output (required)");
    command->add_option("--controls", render.controls,
                        "also write every control output (\"File Pos\", ...) of every "
                        "stage, one channel each, as 32-bit float");
    command->add_option("-i,--input", render.input,
                        "audio file feeding the first stage; - for a stream on standard "
                        "input");
    // The check runs only on a value that was given, so the default 0 stands although it lies
    // outside the range.
    command->add_option("-r,--rate", render.rate, "sample rate (default: the input's, or 44100)")
        ->check(wholeNumberIn(1000, 768000, "Hz", "48000"));
    command->add_option("-b,--block", render.blockSize, "block size")
        ->check(wholeNumberIn(1, 65536, "frames", "256"))
        ->capture_default_str();
    command
        ->add_option("-l,--length", render.seconds,
                     "seconds to render (default: the input's length, or the whole of the "
                     "file the first stage plays)")
        ->check(secondsAboveZero("the seconds to render", "2.5"));
    command
        ->add_option("-f,--format", parsed->format,
                     "16, 24 or float (default: the input's depth, else 24)")
        ->check(oneOf({"16", "24", "float"}, "a sample format"));
    command->add_flag("--no-dither", parsed->noDither,
                      "no TPDF dither when writing 16-bit samples (the dither's noise is "
                      "the same on every run)");

    command->add_flag("--strict", render.strict,
                      "refuse to render when a module cannot play a file given to it");
    return {command, [parsed](const ModuleFinder& modules, Diagnostics& diagnostics) {
                // Works on a copy, so the parsed values stay as the user gave them.
                RenderOptions options = parsed->options;
                if (!parsed->format.empty()) {
                    options.format.depth = parseSampleFormat(parsed->format);
                    // Marks the depth as the user's choice; otherwise runRender would replace it
                    // with the input's.
                    options.format.depthChosen = true;
                }
                // The flag is negative and the field positive, so dither is on unless --no-dither
                // was given.
                options.format.dither = !parsed->noDither;
                return runRender(options, modules, diagnostics);
            }};
}

}  // namespace audio_modules

/*
 * Writes a synthesised stereo WAV file, plays it through wave_player, soft_distortion and
 * band_equalizer into a second WAV file, and plots the measured response of the same equalizer
 * settings. The source must be on disk before the chain runs, because the player receives it as a
 * path in a pin setting. Parsing the command line fills a shared folder name, which the returned
 * callback hands to runDemo when the command is run.
 */
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Chain.h"
#include "Commands.h"
#include "Errors.h"
#include "SvgPlot.h"
#include "System.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

constexpr int Rate = 44100;

// Four bars of a plucked arpeggio over a bass line (Am, F, C, G), the notes panned in turn.
Audio synthesiseSource() {
    // MIDI note numbers, one row per bar. The first note of a row also gives the bass, an octave
    // lower.
    const double chords[4][4] = {
        {57, 60, 64, 69}, {53, 57, 60, 65}, {48, 52, 55, 60}, {55, 59, 62, 67}};
    // Both lengths are exact in binary, so the divisions below put no frame in the wrong note. A
    // bar has 1.0 / 0.125 = 8 notes.
    constexpr double BarSeconds = 1.0, NoteSeconds = 0.125;
    Audio audio;
    audio.rate = Rate;
    audio.channels = 2;
    // 4 s at 44100 Hz make 176400 frames, or 352800 interleaved samples. The last frame lies just
    // before 4 s, so bar never exceeds 3.
    audio.samples.assign(static_cast<size_t>(4 * BarSeconds * Rate) * 2, 0.0f);
    auto hz = [](double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); };
    auto pluck = [](double frequency, double t) {
        double sum = 0.0;
        // Harmonic h starts at 1/h and decays at 3 + 2.5h per second, 5.5 for the first and 15.5
        // for the fifth, so a note grows duller as it fades.
        for (int harmonic = 1; harmonic <= 5; ++harmonic) {
            sum += std::sin(2.0 * M_PI * frequency * harmonic * t) *
                   std::exp(-t * (3.0 + 2.5 * harmonic)) / harmonic;
        }
        return sum;
    };
    for (int64_t frame = 0; frame < audio.frames(); ++frame) {
        const double t = static_cast<double>(frame) / Rate;
        const int bar = static_cast<int>(t / BarSeconds);
        const double inBar = t - bar * BarSeconds;
        const int note = static_cast<int>(inBar / NoteSeconds);
        const double inNote = inBar - note * NoteSeconds;
        // Notes 4 to 7 repeat the chord an octave up: note 5 of the first bar is 60 + 12 = 72.
        const double melody = 0.09 * pluck(hz(chords[bar][note % 4] + 12 * (note / 4)), inNote);
        const double bass = 0.07 * pluck(hz(chords[bar][0] - 12), inBar);
        const double pan = note % 2 == 0 ? 0.3 : 0.7;
        // Equal-power panning: the squares of the two gains add up to 1, so a note is as loud at
        // 0.3 as at 0.7.
        audio.samples[frame * 2] = static_cast<float>(bass + melody * std::sqrt(1.0 - pan));
        audio.samples[frame * 2 + 1] = static_cast<float>(bass + melody * std::sqrt(pan));
    }
    return audio;
}

int runDemo(const std::string& folder, const ModuleFinder& modules, Diagnostics& diagnostics) {
    std::error_code error;
    fs::create_directories(os::filePath(folder), error);
    if (error) throw Failure("cannot make the folder " + folder + ": " + error.message());
    const fs::path folderPath = os::filePath(folder);
    // Absolute, so that the pin value does not depend on the working directory.
    const std::string sourcePath = os::fileName(fs::absolute(folderPath / "source.wav"));
    const std::string resultPath = os::fileName(folderPath / "demo.wav");
    const std::string plotPath = os::fileName(folderPath / "equalizer.svg");

    writeAudioFile(sourcePath, synthesiseSource(), SampleFormat::Pcm16);

    // Eight seconds: the player loops the four-bar source with the pitch sweeping from half
    // an octave down to half an octave up, and plays backwards through the middle section.
    constexpr int64_t Frames = 8 * Rate;
    const std::vector<std::string> equalizer = {
        "Low Cut=3.5",    "Low Slope=6",   "Low Gain=6", "Mid-Lo Cut=4.5",
        "Mid-Lo Gain=-5", "Mid Cut=6.5",   "Mid Gain=3", "Mid-Hi Cut=8",
        "Mid-Hi Gain=-8", "Mid-Hi BW=1.5", "Hi Cut=9",   "Hi Gain=4"};
    ChainPlan plan;
    plan.rate = Rate;
    plan.blockSize = 256;
    plan.frames = Frames;
    plan.progress = true;
    plan.modules = modules;
    // The timed settings fall at 40% and 60% of 352800 frames: frame 141120 (3.2 s) and frame
    // 211680 (4.8 s).
    plan.stages.push_back(
        {"wave_player",
         {"Wave File in=" + sourcePath, "Gate=5:5", "Pitch=4.5:5.5"},
         {{Frames * 4 / 10, "Direction=Rev"}, {Frames * 6 / 10, "Direction=Fwd"}}});
    plan.stages.push_back({"soft_distortion", {"Shape=7", "Limit=6"}, {}});
    plan.stages.push_back({"band_equalizer", equalizer, {}});
    AudioFileWriter output(resultPath, OutputFormat{});
    const ChainResult result = renderChain(plan, output, diagnostics);
    output.close();

    writeResponsePlot(plotPath, "band_equalizer: the demo's curve",
                      {measureResponse("band_equalizer", equalizer, Rate, modules, diagnostics)},
                      Rate);

    std::printf("source %s\n", sourcePath.c_str());
    printSummary(stdout, resultPath, result, output.description());
    std::printf("plot of the equalizer: %s\n", plotPath.c_str());
    return 0;
}

}  // namespace

Command addDemoCommand(CLI::App& app) {
    // The option writes through a reference into this string during parsing, after this function
    // has returned. The callback's copy of the pointer keeps the string alive until then.
    auto folder = std::make_shared<std::string>("out/demo");
    CLI::App* demo = app.add_subcommand(
        "demo", "play a synthesised source through all three modules into a folder");
    demo->add_option("-o,--output", *folder, "folder for the demo's files")->capture_default_str();
    return {demo, [folder](const ModuleFinder& modules, Diagnostics& diagnostics) {
                return runDemo(*folder, modules, diagnostics);
            }};
}

}  // namespace audio_modules

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AudioFiles.h"
#include "CreateInstance.h"
#include "Diagnostics.h"
#include "ModuleLookup.h"
#include "PinRoles.h"
#include "StageGrammar.h"

namespace audio_modules {

// ChainPlan::frames for a render as long as the first stage plays the WAVE file its file pin
// names, from its start to its end, at the speed its Pitch setting gives (a constant, a ramp
// or timed values; one volt per octave, 5 V the file's own speed), but no longer than
// MaxPitchedSeconds or the file's own length, whichever is longer.
constexpr int64_t AsLongAsTheFilePlays = -2;
constexpr double MaxPitchedSeconds = 3600.0;

struct ChainPlan {
    std::vector<StagePlan> stages;
    AudioSource* input = nullptr;  // feeds the first stage's signal inputs, when given
    int rate = 44100;
    int blockSize = 256;
    int64_t frames = 0;     // -1: to the input's end; or AsLongAsTheFilePlays
    bool progress = false;  // a progress line on stderr when it is a terminal
    ModuleFinder modules;   // where the stages' modules are found
};

struct StageReport {
    std::string label;
    int instances = 0;
    double cpuSeconds = 0.0;
    bool silent = true;  // every sample it output was zero
};

struct ChainResult {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    float peak = 0.0f;                     // the largest magnitude, before any quantisation
    double truePeak = 0.0;                 // between the samples too, when beyond full scale
    std::vector<int64_t> beyondFullScale;  // per channel, samples whose magnitude exceeds 1
    std::vector<StageReport> stages;
};

// A stage's file pin as set: the file its module will read.
struct FilePinSetting {
    std::string stage;  // the module's label
    std::string pin;
    std::string path;
    FileReader reader = FileReader::None;
};

// The stages of a chain, loaded and opened. Each stage's signal outputs feed the next
// stage's signal inputs; a module with one signal input runs one instance per channel.
class Chain {
public:
    // Warns of settings outside a pin's range. Throws UsageError or Failure.
    Chain(const ChainPlan& plan, Diagnostics& diagnostics);
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    std::vector<FilePinSetting> filePins() const;
    // The frames the chain runs for, and for AsLongAsTheFilePlays what set them, in words.
    int64_t frames() const { return plan_.frames; }
    const std::string& lengthNote() const { return lengthNote_; }
    // Whether the first stage has a signal input that neither the input nor a setting feeds.
    bool firstStageUnfed() const;
    // Per instance of each stage, the audio outputs that are not signal outputs.
    std::vector<std::string> controlNames() const;
    // Runs the chain offline, block by block into `output`, which it starts, and the control
    // outputs, one channel each, into `controls` when given. Once.
    ChainResult run(AudioSink& output, AudioSink* controls = nullptr);

private:
    class Stage;
    // Where the block from `frame` ends: a block on, the render's end or a stage's change.
    int64_t blockEnd(int64_t frame) const;
    // plan_.frames from the first stage's file, or a UsageError that says what to give.
    void takeTheFilesLength();
    // Ends the activity a crash would name once the stages are gone (os::setActivity).
    struct ActivityEnd {
        ~ActivityEnd();
    };
    ActivityEnd activityEnd_;
    std::string loadingWho_;  // the stage being loaded, for the activity
    std::string loadingWhere_;
    ChainPlan plan_;
    std::string lengthNote_;
    std::vector<std::unique_ptr<Stage>> stages_;
};

// Chain(plan, diagnostics).run(output).
ChainResult renderChain(const ChainPlan& plan, AudioSink& output, Diagnostics& diagnostics);

// Length, format, peak, and per stage the CPU time and real-time factor.
void printSummary(std::FILE* out, const std::string& path, const ChainResult& result,
                  const std::string& format);

}  // namespace audio_modules

#include "Chain.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include "CreateInstance.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "PinSettings.h"
#include "PlayableFile.h"
#include "ProgressLine.h"
#include "StageGrammar.h"
#include "System.h"
#include "TruePeak.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

using Channels = std::vector<std::vector<float>>;
// Blocks of the chain's channels, where they lie: the input's split into channels, or the
// output blocks of the stage that produced them, valid until it runs again.
using ChannelBlocks = std::vector<const float*>;

// Interleaved frames to channels and back, for more than one channel. Count is the channels'
// count when it is known at compile time (0 when not), so that the usual two become a shuffle.
template <int Count>
void splitAs(const float* frames, int channels, int32_t count, Channels& out) {
    const int n = Count > 0 ? Count : channels;
    for (int c = 0; c < n; ++c) {
        float* to = out[c].data();
        for (int32_t i = 0; i < count; ++i) to[i] = frames[i * n + c];
    }
}

template <int Count>
void joinAs(const ChannelBlocks& in, int channels, int32_t count, float* frames) {
    const int n = Count > 0 ? Count : channels;
    for (int c = 0; c < n; ++c) {
        const float* from = in[c];
        for (int32_t i = 0; i < count; ++i) frames[i * n + c] = from[i];
    }
}

void splitFrames(const float* frames, int channels, int32_t count, Channels& out) {
    if (channels == 2) return splitAs<2>(frames, channels, count, out);
    splitAs<0>(frames, channels, count, out);
}

void joinFrames(const ChannelBlocks& in, int channels, int32_t count, float* frames) {
    if (channels == 2) return joinAs<2>(in, channels, count, frames);
    joinAs<0>(in, channels, count, frames);
}

}  // namespace

namespace {

// CPU time of this thread: a system call, so it is read once per render, not per block.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

class Chain::Stage {
public:
    Stage(const StagePlan& plan, const ChainPlan& chain, int number, int channelsIn, bool wired,
          Diagnostics& diagnostics);
    ~Stage();

    int channelsOut() const { return static_cast<int>(instances_.size() * signalOuts_.size()); }
    int64_t nextChange() const {
        return nextChange_ < changes_.size() ? changes_[nextChange_].first : INT64_MAX;
    }
    void start();
    // `out` becomes the instances' signal output blocks, and `controls` from `*next` on,
    // advancing it, the block of every control output, instance by instance.
    void process(int64_t frame, int32_t count, const ChannelBlocks& in, ChannelBlocks& out,
                 ChannelBlocks& controls, size_t* next);
    // Per instance, the audio outputs that are not signal outputs ("File Pos").
    std::vector<std::string> controlNames() const;
    // The stage's time in process calls, scaled by the share of the render the thread ran.
    StageReport report(double cpuPerSecond) const {
        return {label_, static_cast<int>(instances_.size()), busy_ * cpuPerSecond, silent_};
    }
    void addFilePins(std::vector<FilePinSetting>& files) const;
    bool hasInput(const std::string& name) const;
    bool unfed() const { return unfed_; }
    const std::string& label() const { return label_; }
    // The file the stage's first WAVE file pin names from the start, if one does.
    bool playedFile(FilePinSetting& file) const;
    void setFrames(int64_t frames) { frames_ = frames; }
    // The setting of the audio input `name` from the start (a constant or a ramp; null when
    // none) and the volts of each timed change; false when the stage does not set it.
    bool voltsOf(const std::string& name, const PinSetting*& first,
                 std::vector<std::pair<int64_t, float>>& changes) const;
    // Warns of each timed change at or past the render's end, which never takes effect.
    void warnOfLateChanges(int64_t frames, int rate, Diagnostics& diagnostics) const;

private:
    std::unique_ptr<ModuleInstance> createOpened() const;
    // The settings and timed changes, parsed against the pins, their ranges warned of.
    void readSettings(const StagePlan& plan, Diagnostics& diagnostics);
    // Which pins carry the chain's signal in and out, which are control outputs: the roles
    // the module's pins declare or suggest, or the ones the plan chooses.
    void classifyPins(const StagePlan& plan, bool wired, Diagnostics& diagnostics);
    void apply(ModuleInstance& instance, const PinSetting& setting);
    // The chain channel that feeds signal input `input` of instance `instance`.
    int channelFor(size_t instance, size_t input) const;

    std::string label_;
    // What a crash names: the module, and the call ("in stage 2 while processing"). Before
    // the instances, which close while they are still there.
    std::string who_;
    std::string opening_;
    std::string processing_;
    std::string closing_;
    std::unique_ptr<ModuleLibrary> library_;
    HostOptions options_;
    std::vector<RoleOfPin> roles_;  // of the pins, by position
    std::vector<std::unique_ptr<ModuleInstance>> instances_;
    std::vector<int32_t> signalIns_;
    std::vector<int32_t> signalOuts_;
    std::vector<int32_t> controlOuts_;
    std::vector<PinSetting> settings_;
    std::vector<std::pair<int64_t, PinSetting>> changes_;
    size_t nextChange_ = 0;
    int channelsIn_ = 0;
    int64_t frames_ = 0;
    double busy_ = 0.0;  // seconds spent in this stage's process calls
    bool silent_ = true;
    bool unfed_ = false;  // a signal input that nothing feeds
};

Chain::Stage::Stage(const StagePlan& plan, const ChainPlan& chain, int number, int channelsIn,
                    bool wired, Diagnostics& diagnostics)
    : label_(moduleLabel(plan.module)),
      library_(chain.modules.load(plan.module)),
      channelsIn_(channelsIn),
      frames_(chain.frames) {
    who_ = label_ + " (" + library_->path() + ")";
    const std::string stage = "in stage " + std::to_string(number);
    opening_ = stage + " while opening";
    processing_ = stage + " while processing";
    closing_ = stage + " while closing";
    os::setActivity(who_.c_str(), opening_.c_str());
    options_.sampleRate = static_cast<float>(chain.rate);
    options_.blockSize = chain.blockSize;
    options_.recordCalls = false;
    instances_.push_back(createOpened());
    readSettings(plan, diagnostics);
    classifyPins(plan, wired, diagnostics);
    const size_t ins = signalIns_.size();
    const int count = ins == 1 ? channelsIn_ : 1;
    while (static_cast<int>(instances_.size()) < count) instances_.push_back(createOpened());
}

Chain::Stage::~Stage() { os::setActivity(who_.c_str(), closing_.c_str()); }

std::unique_ptr<ModuleInstance> Chain::Stage::createOpened() const {
    std::unique_ptr<ModuleInstance> instance = createInstance(*library_, options_);
    if (instance == nullptr) throw Failure(library_->path() + " creates no instance");
    instance->open();
    return instance;
}

void Chain::Stage::readSettings(const StagePlan& plan, Diagnostics& diagnostics) {
    const std::vector<HostPin>& pins = instances_[0]->pins();
    for (const std::string& text : plan.settings) {
        settings_.push_back(parseSetting(text, pins, label_));
        if (settings_.back().kind == PinSetting::Kind::Ramp && frames_ == -1) {
            throw UsageError("the ramp " + text + " of " + label_ +
                             " needs the render's length, which a stream does not tell: give -l");
        }
        const std::string outside =
            rangeWarning(settings_.back(), pins[settings_.back().pin], label_);
        if (!outside.empty()) diagnostics.warn(outside);
    }
    for (const auto& [frame, text] : plan.changes) {
        PinSetting change = parseSetting(text, pins, label_);
        const std::string outside = rangeWarning(change, pins[change.pin], label_);
        if (!outside.empty()) diagnostics.warn(outside);
        if (change.kind == PinSetting::Kind::Ramp) {
            throw UsageError("a timed change of " + label_ + " cannot be a ramp: " + text);
        }
        changes_.emplace_back(frame, change);
    }
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// A signal input that a setting feeds is not the chain's to feed.
void Chain::Stage::classifyPins(const StagePlan& plan, bool wired, Diagnostics& diagnostics) {
    const std::vector<HostPin>& pins = instances_[0]->pins();
    roles_ = pinRoles(pins);
    for (const auto& [name, role] : plan.roles) {
        bool found = false;
        for (size_t i = 0; i < pins.size(); ++i) {
            if (pins[i].name != name) continue;
            roles_[i] = chosenRole(pins[i], role, label_);
            found = true;
        }
        if (!found) throw UsageError(label_ + " has no pin \"" + name + "\" to give a role");
    }
    for (size_t i = 0; i < pins.size(); ++i) {
        const PinRole role = roles_[i].role;
        if (role == PinRole::Control && pins[i].isOutput()) {
            controlOuts_.push_back(static_cast<int32_t>(i));
        }
        if (role != PinRole::Signal) continue;
        const bool set = std::any_of(settings_.begin(), settings_.end(),
                                     [&](const PinSetting& s) { return s.pin == int32_t(i); });
        if (pins[i].isOutput()) {
            signalOuts_.push_back(static_cast<int32_t>(i));
        } else if (wired && !set) {
            signalIns_.push_back(static_cast<int32_t>(i));
            const std::string guess = guessedSignalWarning(pins[i], roles_[i], label_);
            if (!guess.empty()) diagnostics.warn(guess);
        } else if (!set) {
            unfed_ = true;
        }
    }
    if (signalOuts_.empty()) throw UsageError(label_ + " has no signal output to pass on");
    if (wired && signalIns_.empty()) {
        throw UsageError(label_ +
                         " has no free signal input for the chain to feed; make it the "
                         "first stage and give no --input");
    }
    const size_t ins = signalIns_.size();
    if (ins > 1 && channelsIn_ > 1 && static_cast<int>(ins) != channelsIn_) {
        throw UsageError(label_ + " takes " + std::to_string(ins) + " channels but gets " +
                         std::to_string(channelsIn_));
    }
}

std::vector<std::string> Chain::Stage::controlNames() const {
    std::vector<std::string> names;
    for (size_t n = 0; n < instances_.size(); ++n) {
        for (int32_t pin : controlOuts_) {
            names.push_back(label_ + " \"" + instances_[0]->pins()[pin].name + "\"" +
                            (instances_.size() > 1 ? " of channel " + std::to_string(n + 1) : ""));
        }
    }
    return names;
}

bool Chain::Stage::hasInput(const std::string& name) const {
    const std::vector<HostPin>& pins = instances_[0]->pins();
    return std::any_of(pins.begin(), pins.end(),
                       [&](const HostPin& pin) { return pin.isInput() && pin.name == name; });
}

void Chain::Stage::addFilePins(std::vector<FilePinSetting>& files) const {
    const std::vector<HostPin>& pins = instances_[0]->pins();
    auto add = [&](const PinSetting& setting) {
        const HostPin& pin = pins[setting.pin];
        const RoleOfPin& role = roles_[setting.pin];
        if (setting.kind == PinSetting::Kind::Text && role.role == PinRole::File) {
            files.push_back({label_, pin.name, setting.text, role.reader});
        }
    };
    for (const PinSetting& setting : settings_) add(setting);
    for (const auto& change : changes_) add(change.second);
}

bool Chain::Stage::playedFile(FilePinSetting& file) const {
    for (const PinSetting& setting : settings_) {
        const RoleOfPin& role = roles_[setting.pin];
        if (setting.kind == PinSetting::Kind::Text && role.reader == FileReader::Wave) {
            file = {label_, instances_[0]->pins()[setting.pin].name, setting.text, role.reader};
            return true;
        }
    }
    return false;
}

bool Chain::Stage::voltsOf(const std::string& name, const PinSetting*& first,
                           std::vector<std::pair<int64_t, float>>& changes) const {
    const std::vector<HostPin>& pins = instances_[0]->pins();
    first = nullptr;
    bool set = false;
    for (const PinSetting& setting : settings_) {
        if (pins[setting.pin].name != name || pins[setting.pin].kind != PinKind::Audio) continue;
        first = &setting;
        set = true;
    }
    for (const auto& [frame, change] : changes_) {
        if (pins[change.pin].name != name || pins[change.pin].kind != PinKind::Audio) continue;
        changes.emplace_back(frame, change.from * 10.0f);
        set = true;
    }
    return set;
}

void Chain::Stage::warnOfLateChanges(int64_t frames, int rate, Diagnostics& diagnostics) const {
    for (const auto& [frame, change] : changes_) {
        if (frame < frames) continue;
        char times[96];
        std::snprintf(times, sizeof times, "at %g s, at or after the render's end at %g s",
                      static_cast<double>(frame) / rate, static_cast<double>(frames) / rate);
        diagnostics.warn("pin \"" + instances_[0]->pins()[change.pin].name + "\" of " + label_ +
                         " changes " + times + ", so the change is never heard: give -l a " +
                         "longer length or the change an earlier time");
    }
}

void Chain::Stage::apply(ModuleInstance& instance, const PinSetting& setting) {
    switch (setting.kind) {
        case PinSetting::Kind::Constant:
            instance.fill(setting.pin, setting.from);
            break;
        case PinSetting::Kind::Ramp:
            break;  // written block by block
        case PinSetting::Kind::Choice:
            instance.setChoice(setting.pin, setting.choice);
            break;
        case PinSetting::Kind::Text:
            instance.setText(setting.pin, setting.text);
            break;
    }
}

// What a host tells a module when the patch starts: wired inputs and ramps stream, every
// other setting has changed once.
void Chain::Stage::start() {
    os::setActivity(who_.c_str(), opening_.c_str());
    for (auto& instance : instances_) {
        for (const PinSetting& setting : settings_) apply(*instance, setting);
        for (int32_t pin = 0; pin < static_cast<int32_t>(instance->pins().size()); ++pin) {
            const bool wired = std::count(signalIns_.begin(), signalIns_.end(), pin) > 0;
            auto setting = std::find_if(settings_.begin(), settings_.end(),
                                        [&](const PinSetting& s) { return s.pin == pin; });
            if (wired || (setting != settings_.end() && setting->kind == PinSetting::Kind::Ramp)) {
                instance->sendStatus(pin, PinStatus::Streaming);
            } else if (setting != settings_.end()) {
                instance->sendStatus(pin, PinStatus::Changed);
            }
        }
    }
}

int Chain::Stage::channelFor(size_t instance, size_t input) const {
    if (signalIns_.size() == 1) return static_cast<int>(instance);
    return channelsIn_ == 1 ? 0 : static_cast<int>(input);
}

void Chain::Stage::process(int64_t frame, int32_t count, const ChannelBlocks& in,
                           ChannelBlocks& out, ChannelBlocks& controls, size_t* next) {
    os::setActivity(who_.c_str(), processing_.c_str());
    for (; nextChange_ < changes_.size() && changes_[nextChange_].first <= frame; ++nextChange_) {
        const PinSetting& change = changes_[nextChange_].second;
        for (auto& instance : instances_) {
            apply(*instance, change);
            instance->sendStatus(change.pin, PinStatus::Changed);
        }
    }
    out.resize(channelsOut());
    for (size_t n = 0; n < instances_.size(); ++n) {
        ModuleInstance& instance = *instances_[n];
        for (size_t i = 0; i < signalIns_.size(); ++i) {
            const float* channel = in[channelFor(n, i)];
            std::copy(channel, channel + count, instance.block(signalIns_[i]));
        }
    }
    // A ramp is the same for every instance: worked out in the first, copied to the others.
    for (const PinSetting& setting : settings_) {
        if (setting.kind != PinSetting::Kind::Ramp) continue;
        float* ramp = instances_[0]->block(setting.pin);
        for (int32_t i = 0; i < count; ++i) ramp[i] = rampValue(setting, frame + i, frames_);
        for (size_t n = 1; n < instances_.size(); ++n) {
            std::copy(ramp, ramp + count, instances_[n]->block(setting.pin));
        }
    }
    // The instances' calls one after another, so that the clock is read twice per block.
    const double before = steadySeconds();
    for (auto& instance : instances_) instance->run(count);
    busy_ += steadySeconds() - before;
    for (size_t n = 0; n < instances_.size(); ++n) {
        ModuleInstance& instance = *instances_[n];
        for (size_t o = 0; o < signalOuts_.size(); ++o) {
            const float* block = instance.block(signalOuts_[o]);
            out[n * signalOuts_.size() + o] = block;
            silent_ = silent_ && std::all_of(block, block + count, [](float s) { return s == 0; });
        }
        for (int32_t pin : controlOuts_) controls[(*next)++] = instance.block(pin);
    }
}

Chain::ActivityEnd::~ActivityEnd() { os::setActivity(nullptr, nullptr); }

Chain::Chain(const ChainPlan& plan, Diagnostics& diagnostics) : plan_(plan) {
    if (plan.stages.empty()) throw UsageError("no stage given");
    int channels = plan.input != nullptr ? plan.input->channels() : 1;
    for (size_t i = 0; i < plan.stages.size(); ++i) {
        // A word that begins a stage but names a pin lacks its value.
        const std::string& word = plan.stages[i].module;
        if (i > 0 && stages_.back()->hasInput(word)) {
            throw UsageError(missingValueMessage(word, moduleLabel(plan.stages[i - 1].module)));
        }
        const bool wired = i > 0 || plan.input != nullptr;
        loadingWho_ = moduleLabel(word);
        loadingWhere_ = "in stage " + std::to_string(i + 1) + " while loading";
        os::setActivity(loadingWho_.c_str(), loadingWhere_.c_str());
        stages_.push_back(std::make_unique<Stage>(plan.stages[i], plan_, static_cast<int>(i + 1),
                                                  channels, wired, diagnostics));
        channels = stages_.back()->channelsOut();
    }
    if (plan_.frames == AsLongAsTheFilePlays) takeTheFilesLength();
    if (plan_.frames >= 0) {
        for (const auto& stage : stages_)
            stage->warnOfLateChanges(plan_.frames, plan_.rate, diagnostics);
    }
}

namespace {

// The player's speed at a Pitch of `volts`: one volt per octave, the file's own at 5 V.
double speedAt(double volts) { return std::exp2(volts - 5.0); }

// Seconds of render that play `seconds` of the file at its own speed, at the speed the Pitch
// settings give: a constant, a ramp over the render, or values from given frames.
double secondsAtPitch(double seconds, const PinSetting* first,
                      const std::vector<std::pair<int64_t, float>>& changes, int rate) {
    const double from = first != nullptr ? first->from * 10.0 : 5.0;
    const double to = first != nullptr ? first->to * 10.0 : 5.0;
    if (first != nullptr && first->kind == PinSetting::Kind::Ramp) {
        // The mean speed of a ramp from `from` to `to` volts, whatever its length.
        const double mean =
            from == to ? speedAt(from) : (speedAt(to) - speedAt(from)) / ((to - from) * M_LN2);
        return seconds / mean;
    }
    double volts = from;
    double at = 0.0, played = 0.0;
    for (const auto& [frame, changed] : changes) {
        const double next = static_cast<double>(frame) / rate;
        const double step = speedAt(volts) * (next - at);
        if (played + step >= seconds) break;
        played += step;
        at = next;
        volts = changed;
    }
    return at + (seconds - played) / speedAt(volts);
}

}  // namespace

// The file's frames at the render's rate and the speed Pitch sets, rounded up so that its
// last frame is played.
void Chain::takeTheFilesLength() {
    const std::string give = ": give -l SECONDS";
    FilePinSetting played;
    const FilePinSetting* file = stages_[0]->playedFile(played) ? &played : nullptr;
    if (file == nullptr) {
        throw UsageError("nothing tells how long to render: " + stages_[0]->label() +
                         " plays no file and no --input feeds it; give -l SECONDS or -i FILE");
    }
    if (const std::string why = whyUnreadable(file->path, file->reader); !why.empty()) {
        throw UsageError(file->stage + " cannot play " + file->path + " (pin \"" + file->pin +
                         "\"): " + why + ", so it tells no length" + give);
    }
    WaveFile wave;
    wave.openFile(file->path.c_str());
    const int64_t fileFrames = wave.countFrames();
    const int64_t fileRate = wave.samplesPerSecond();
    if (fileRate <= 0) throw UsageError(file->path + " gives no sample rate" + give);
    plan_.frames = (fileFrames * plan_.rate + fileRate - 1) / fileRate;
    std::string speed = "at its own speed";
    const PinSetting* pitch = nullptr;
    std::vector<std::pair<int64_t, float>> changes;
    if (stages_[0]->voltsOf("Pitch", pitch, changes)) {
        const double own = static_cast<double>(fileFrames) / fileRate;
        const double atPitch = secondsAtPitch(own, pitch, changes, plan_.rate);
        // A Pitch far below 5 V would make an endless render of a short file.
        const double cap = std::max(MaxPitchedSeconds, own);
        speed = "at the speed its Pitch setting gives";
        if (atPitch > cap) speed += ", cut to " + std::to_string(static_cast<int>(cap)) + " s";
        plan_.frames = static_cast<int64_t>(std::ceil(std::min(atPitch, cap) * plan_.rate));
    }
    for (auto& stage : stages_) stage->setFrames(plan_.frames);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s",
                  static_cast<double>(plan_.frames) / plan_.rate);
    lengthNote_ = std::string("rendering ") + seconds + ", the length of " + file->path + " " +
                  speed + ", which " + file->stage + " plays; -l sets another length";
}

Chain::~Chain() = default;

std::vector<std::string> Chain::controlNames() const {
    std::vector<std::string> names;
    for (const auto& stage : stages_) {
        const std::vector<std::string> own = stage->controlNames();
        names.insert(names.end(), own.begin(), own.end());
    }
    return names;
}

std::vector<FilePinSetting> Chain::filePins() const {
    std::vector<FilePinSetting> files;
    for (const auto& stage : stages_) stage->addFilePins(files);
    return files;
}

bool Chain::firstStageUnfed() const { return stages_[0]->unfed(); }

namespace {

// The chain's input block by block, split into channels; past the input's end, silence.
class InputBlocks {
public:
    InputBlocks(AudioSource* input, int32_t blockSize)
        : input_(input),
          channels_(input != nullptr ? input->channels() : 0),
          frames_(static_cast<size_t>(blockSize) * channels_),
          split_(channels_, std::vector<float>(blockSize)) {}

    bool present() const { return input_ != nullptr; }
    // Reads up to `count` frames and answers how many it read, filling the rest with silence.
    int64_t read(int32_t count) {
        const int64_t available = input_->read(frames_.data(), count);
        std::fill(frames_.begin() + available * channels_, frames_.begin() + count * channels_,
                  0.0f);
        return available;
    }
    // The first `count` frames read, as the chain's channels. One channel is its frames as
    // they are; more are split into blocks of their own.
    void channels(int32_t count, ChannelBlocks& blocks) {
        blocks.clear();
        if (channels_ == 1) {
            blocks.push_back(frames_.data());
            return;
        }
        splitFrames(frames_.data(), channels_, count, split_);
        for (const std::vector<float>& channel : split_) blocks.push_back(channel.data());
    }

private:
    AudioSource* input_;
    int channels_;
    std::vector<float> frames_;
    Channels split_;
};

// The last stage's channels, metered and interleaved into the output, and the control
// outputs into theirs.
class OutputBlocks {
public:
    OutputBlocks(AudioSink& output, AudioSink* controls, int channels, size_t controlCount,
                 int32_t blockSize)
        : output_(output),
          controls_(controls),
          channels_(channels),
          controlCount_(controlCount),
          frames_(static_cast<size_t>(blockSize) * channels),
          controlFrames_(static_cast<size_t>(blockSize) * controlCount),
          meters_(channels),
          beyondFullScale_(channels, 0) {}

    void write(const ChannelBlocks& out, const ChannelBlocks& controls, int32_t count) {
        if (controls_ != nullptr) {
            joinFrames(controls, static_cast<int>(controlCount_), count, controlFrames_.data());
            controls_->write(controlFrames_.data(), count);
        }
        for (int c = 0; c < channels_; ++c) {
            meters_[c].add(out[c], count);
            beyondFullScale_[c] = meters_[c].beyondFullScale();
        }
        if (channels_ == 1) {
            output_.write(out[0], count);
        } else {
            joinFrames(out, channels_, count, frames_.data());
            output_.write(frames_.data(), count);
        }
    }
    const std::vector<int64_t>& beyondFullScale() const { return beyondFullScale_; }
    int64_t clipped() const {
        int64_t clips = 0;
        for (int64_t count : beyondFullScale_) clips += count;
        return clips;
    }
    void addLevels(ChainResult& result) const {
        result.beyondFullScale = beyondFullScale_;
        for (const TruePeakMeter& meter : meters_) {
            result.peak = std::max(result.peak, meter.samplePeak());
            result.truePeak = std::max(result.truePeak, meter.peak());
        }
    }

private:
    AudioSink& output_;
    AudioSink* controls_;
    int channels_;
    size_t controlCount_;
    std::vector<float> frames_;
    std::vector<float> controlFrames_;
    std::vector<TruePeakMeter> meters_;
    std::vector<int64_t> beyondFullScale_;
};

}  // namespace

int64_t Chain::blockEnd(int64_t frame) const {
    int64_t end = frame + plan_.blockSize;
    if (plan_.frames >= 0) end = std::min(end, plan_.frames);
    for (const auto& stage : stages_) {
        const int64_t change = stage->nextChange();
        if (change > frame) end = std::min(end, change);
    }
    return end;
}

ChainResult Chain::run(AudioSink& output, AudioSink* controls) {
    for (auto& stage : stages_) stage->start();
    const int channels = stages_.back()->channelsOut();
    output.start(plan_.rate, channels);
    const size_t controlCount = controlNames().size();
    if (controls != nullptr) controls->start(plan_.rate, static_cast<int>(controlCount));
    InputBlocks input(plan_.input, plan_.blockSize);
    OutputBlocks outputs(output, controls, channels, controlCount, plan_.blockSize);
    ProgressLine progress(plan_.progress, plan_.rate);
    const double wallStart = steadySeconds(), cpuStart = cpuSeconds();
    ChannelBlocks in, out;
    ChannelBlocks controlBlocks(controlCount);
    const bool toInputsEnd = plan_.frames < 0;
    int64_t frame = 0;
    while (toInputsEnd || frame < plan_.frames) {
        int32_t count = static_cast<int32_t>(blockEnd(frame) - frame);
        if (input.present()) {
            const int64_t available = input.read(count);
            if (toInputsEnd) {
                if (available == 0) break;
                count = static_cast<int32_t>(available);
            }
        }
        input.channels(count, in);
        size_t nextControl = 0;
        for (auto& stage : stages_) {
            stage->process(frame, count, in, out, controlBlocks, &nextControl);
            std::swap(in, out);
        }
        outputs.write(in, controlBlocks, count);
        frame += count;
        progress.update(frame, plan_.frames, outputs.clipped());
    }
    os::setActivity(nullptr, nullptr);

    ChainResult result;
    result.rate = plan_.rate;
    result.channels = channels;
    result.frames = frame;
    outputs.addLevels(result);
    const double wall = steadySeconds() - wallStart;
    const double cpuPerSecond = wall > 0.0 ? std::min(1.0, (cpuSeconds() - cpuStart) / wall) : 1.0;
    for (auto& stage : stages_) result.stages.push_back(stage->report(cpuPerSecond));
    return result;
}

ChainResult renderChain(const ChainPlan& plan, AudioSink& output, Diagnostics& diagnostics) {
    return Chain(plan, diagnostics).run(output);
}

void printSummary(std::FILE* out, const std::string& path, const ChainResult& result,
                  const std::string& format) {
    const float peak = result.peak;
    const double seconds = result.rate > 0 ? static_cast<double>(result.frames) / result.rate : 0;
    std::fprintf(out, "wrote %s: %.3f s, %d channel%s at %d Hz, %s, peak %.4f (%.1f dBFS)\n",
                 path.c_str(), seconds, result.channels, result.channels == 1 ? "" : "s",
                 result.rate, format.c_str(), peak,
                 peak > 0.0f ? 20.0 * std::log10(peak) : -INFINITY);
    for (size_t i = 0; i < result.stages.size(); ++i) {
        const StageReport& stage = result.stages[i];
        std::fprintf(out, "  stage %zu %-16s %d instance%s  CPU %8.2f ms  %8.0fx real time\n",
                     i + 1, stage.label.c_str(), stage.instances, stage.instances == 1 ? " " : "s",
                     stage.cpuSeconds * 1e3,
                     stage.cpuSeconds > 0.0 ? seconds / stage.cpuSeconds : INFINITY);
    }
}

}  // namespace audio_modules

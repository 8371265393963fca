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
#include "StageGrammar.h"
#include "TruePeak.h"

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
    Stage(const StagePlan& plan, const ChainPlan& chain, int channelsIn, bool wired,
          Diagnostics& diagnostics);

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

private:
    void apply(ModuleInstance& instance, const PinSetting& setting);
    // The chain channel that feeds signal input `input` of instance `instance`.
    int channelFor(size_t instance, size_t input) const;

    std::string label_;
    std::unique_ptr<ModuleLibrary> library_;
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

Chain::Stage::Stage(const StagePlan& plan, const ChainPlan& chain, int channelsIn, bool wired,
                    Diagnostics& diagnostics)
    : label_(moduleLabel(plan.module)),
      library_(loadModule(plan.module)),
      channelsIn_(channelsIn),
      frames_(chain.frames) {
    HostOptions options;
    options.sampleRate = static_cast<float>(chain.rate);
    options.blockSize = chain.blockSize;
    options.recordCalls = false;
    auto create = [&] {
        std::unique_ptr<ModuleInstance> instance = createInstance(*library_, options);
        if (instance == nullptr) throw Failure(library_->path() + " creates no instance");
        instance->open();
        return instance;
    };
    instances_.push_back(create());
    const std::vector<HostPin>& pins = instances_[0]->pins();

    for (const std::string& text : plan.settings) {
        settings_.push_back(parseSetting(text, pins, label_));
        if (settings_.back().kind == PinSetting::Kind::Ramp && frames_ < 0) {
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
    for (size_t i = 0; i < pins.size(); ++i) {
        const PinRole role = pinRole(pins[i]).role;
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
    const int count = ins == 1 ? channelsIn_ : 1;
    while (static_cast<int>(instances_.size()) < count) instances_.push_back(create());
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
        const RoleOfPin role = pinRole(pin);
        if (setting.kind == PinSetting::Kind::Text && role.role == PinRole::File) {
            files.push_back({label_, pin.name, setting.text, role.reader});
        }
    };
    for (const PinSetting& setting : settings_) add(setting);
    for (const auto& change : changes_) add(change.second);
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

namespace {

// One line on a terminal, redrawn: done, elapsed and remaining time, clipped samples.
class Progress {
public:
    Progress(bool wanted, int rate) : shown_(wanted && isatty(STDERR_FILENO)), rate_(rate) {}
    ~Progress() {
        if (drawn_) std::fprintf(stderr, "\r%*s\r", Width, "");
    }
    // `total` is negative for a render to the input's end.
    void update(int64_t done, int64_t total, const std::vector<int64_t>& clipped) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - begin_ < std::chrono::seconds(1) ||
            now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        drawn_ = true;
        const double elapsed = std::chrono::duration<double>(now - begin_).count();
        int64_t clips = 0;
        for (int64_t count : clipped) clips += count;
        char line[Width + 1];
        if (total > 0) {
            const double share = static_cast<double>(done) / total;
            std::snprintf(line, sizeof line, "%5.1f%%  %s elapsed  %s left  %lld clipped",
                          share * 100, clock(elapsed).c_str(),
                          clock(elapsed / share - elapsed).c_str(), static_cast<long long>(clips));
        } else {
            std::snprintf(line, sizeof line, "%s rendered  %s elapsed  %lld clipped",
                          clock(static_cast<double>(done) / rate_).c_str(), clock(elapsed).c_str(),
                          static_cast<long long>(clips));
        }
        std::fprintf(stderr, "\r%-*s", Width, line);
    }

private:
    static std::string clock(double seconds) {
        const long whole = std::lround(seconds);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
        return text;
    }

    static constexpr int Width = 72;
    bool shown_;
    int rate_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = begin_;
};

}  // namespace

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
        stages_.push_back(
            std::make_unique<Stage>(plan.stages[i], plan, channels, wired, diagnostics));
        channels = stages_.back()->channelsOut();
    }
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

ChainResult Chain::run(AudioSink& output, AudioSink* controls) {
    for (auto& stage : stages_) stage->start();
    const int inputChannels = plan_.input != nullptr ? plan_.input->channels() : 0;
    const int channels = stages_.back()->channelsOut();

    ChainResult result;
    result.rate = plan_.rate;
    result.channels = channels;
    result.beyondFullScale.assign(channels, 0);
    output.start(plan_.rate, channels);
    const size_t controlCount = controlNames().size();
    if (controls != nullptr) controls->start(plan_.rate, static_cast<int>(controlCount));
    std::vector<float> controlFrames(static_cast<size_t>(plan_.blockSize) * controlCount);
    Progress progress(plan_.progress, plan_.rate);
    const double wallStart = steadySeconds(), cpuStart = cpuSeconds();
    // The blocks are reused from block to block; past the input's end they hold silence.
    std::vector<float> source(static_cast<size_t>(plan_.blockSize) * inputChannels);
    std::vector<float> target(static_cast<size_t>(plan_.blockSize) * channels);
    Channels inputBlocks(inputChannels, std::vector<float>(plan_.blockSize));
    ChannelBlocks in, out;
    ChannelBlocks controlBlocks(controlCount);
    std::vector<TruePeakMeter> meters(channels);
    const bool toInputsEnd = plan_.frames < 0;
    int64_t frame = 0;
    while (toInputsEnd || frame < plan_.frames) {
        int64_t end = frame + plan_.blockSize;
        if (!toInputsEnd) end = std::min(end, plan_.frames);
        for (auto& stage : stages_) {
            const int64_t change = stage->nextChange();
            if (change > frame) end = std::min(end, change);
        }
        int32_t count = static_cast<int32_t>(end - frame);
        if (inputChannels > 0) {
            const int64_t available = plan_.input->read(source.data(), count);
            if (toInputsEnd) {
                if (available == 0) break;
                count = static_cast<int32_t>(available);
                end = frame + count;
            }
            std::fill(source.begin() + available * inputChannels,
                      source.begin() + count * inputChannels, 0.0f);
        }
        // One channel is its frames as they are; more are split into blocks of their own.
        in.clear();
        if (inputChannels == 1) {
            in.push_back(source.data());
        } else {
            splitFrames(source.data(), inputChannels, count, inputBlocks);
            for (const std::vector<float>& channel : inputBlocks) in.push_back(channel.data());
        }
        size_t nextControl = 0;
        for (auto& stage : stages_) {
            stage->process(frame, count, in, out, controlBlocks, &nextControl);
            std::swap(in, out);
        }
        if (controls != nullptr) {
            joinFrames(controlBlocks, static_cast<int>(controlCount), count, controlFrames.data());
            controls->write(controlFrames.data(), count);
        }
        for (int c = 0; c < channels; ++c) {
            meters[c].add(in[c], count);
            result.beyondFullScale[c] = meters[c].beyondFullScale();
        }
        if (channels == 1) {
            output.write(in[0], count);
        } else {
            joinFrames(in, channels, count, target.data());
            output.write(target.data(), count);
        }
        frame = end;
        progress.update(frame, plan_.frames, result.beyondFullScale);
    }
    result.frames = frame;
    for (const TruePeakMeter& meter : meters) {
        result.peak = std::max(result.peak, meter.samplePeak());
        result.truePeak = std::max(result.truePeak, meter.peak());
    }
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

// A long run of the three libraries chained as in a patch: wave_player -> soft_distortion ->
// band_equalizer, with pin changes at random sample positions every few blocks, and the
// player loading, reloading and failing to load files, some of them rewritten while it holds
// them open. Every output sample must be finite, and the process's peak resident memory must
// not grow after the first minute of audio.
//
// SOAK_SECONDS sets the length in seconds of audio (default 120; 600 for the full run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
// psapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#endif

#include "CreateInstance.h"
#include "ProjectModule.h"
#include "RiffBuilder.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in a quarantine to catch late uses, which grows the resident memory with
// every allocation; here they are reused at once. Leaks are LeakSanitizer's to find at exit.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace audio_modules {

namespace {

constexpr float SampleRate = 44100.0f;
constexpr int32_t BlockSize = 256;
constexpr double FirstMinute = 60.0;
// Growth of the peak that a steady process can still show: the allocator's and the system's
// own rounding, far below what a leak per load or per block adds up to in minutes.
constexpr size_t AllowedGrowth = 1 << 20;

double soakSeconds() {
    const char* text = std::getenv("SOAK_SECONDS");
    return text != nullptr ? std::atof(text) : 120.0;
}

// The process's peak resident memory in bytes.
size_t peakResident() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
#else
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmHWM:") {
            size_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
#endif
}

std::unique_ptr<ModuleInstance> openModule(const ModuleLibrary& library) {
    HostOptions options;
    options.sampleRate = SampleRate;
    options.blockSize = BlockSize;
    auto module = createInstance(library, options);
    if (module != nullptr) module->open();
    return module;
}

int32_t pinNamed(const ModuleInstance& module, const std::string& name, PinDirection direction) {
    const int32_t index = module.findPin(name, direction);
    EXPECT_GE(index, 0) << name;
    return index;
}

std::vector<int16_t> tone16(size_t count, int32_t step) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(std::lround(20000.0 * std::sin(0.001 * step * i)));
    }
    return samples;
}

std::vector<int32_t> tone24(size_t count, int32_t step) {
    std::vector<int32_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int32_t>(std::lround(6e6 * std::sin(0.001 * step * i)));
    }
    return samples;
}

// The files the player is given: good ones of each kind, broken ones, a missing one, and one
// that the run rewrites, longer or shorter, while the player has it open.
class SoakFiles {
public:
    SoakFiles() {
        const WaveFormat mono24{1, 1, 48000, 24};
        const WaveFormat stereo8k{1, 2, 8000, 16};
        paths_ = {temporaryPath("soak-stereo16.wav"),  temporaryPath("soak-mono24-loop.wav"),
                  temporaryPath("soak-8k-forged.wav"), temporaryPath("soak-not-wave.wav"),
                  temporaryPath("soak-missing.wav"),   temporaryPath("soak-rewritten.wav")};
        ok_ =
            RiffBuilder().fmt({}).data16(tone16(2 * 30000, 7)).write(paths_[0]) &&
            RiffBuilder()
                .fmt(mono24)
                .smpl(1, 1000, 9000)
                .data24(tone24(12000, 3))
                .write(paths_[1]) &&
            RiffBuilder().fmt(stereo8k).data16(tone16(2 * 4000, 11), 0x7FFFFF00).write(paths_[2]) &&
            writeBytes(paths_[3], {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '});
        std::remove(paths_[4].c_str());
        ok_ = ok_ && rewrite(5000);
    }

    bool ok() const { return ok_; }
    size_t count() const { return paths_.size(); }
    const std::string& path(size_t index) const { return paths_[index]; }
    const std::string& rewritten() const { return paths_.back(); }

    // The rewritten file anew, with another number of frames.
    bool rewrite(int32_t frames) {
        return RiffBuilder().fmt({}).data16(tone16(2 * frames, frames % 13 + 1)).write(rewritten());
    }

private:
    std::vector<std::string> paths_;
    bool ok_ = false;
};

struct Figures {
    int64_t samples = 0;
    int64_t events = 0;
    int64_t loads = 0;
    int64_t rewrites = 0;
    int64_t audibleBlocks = 0;  // blocks in which sound left the end of the chain
    size_t peakAtStart = 0;
    size_t peakAtMinute = 0;
    size_t peakAtEnd = 0;
};

// One module of the chain, with the events of its next block.
struct Link {
    std::unique_ptr<ModuleInstance> module;
    std::vector<TimedStatus> events;

    // The pin takes `value` from sample `offset` of the next block on, announced there.
    void change(int32_t pin, int32_t offset, float value) {
        float* samples = module->block(pin);
        std::fill(samples + offset, samples + BlockSize, value);
        events.push_back({offset, pin, PinStatus::Changed});
    }
    void run() {
        module->run(BlockSize, events);
        events.clear();
        module->clearCalls();
    }
};

bool anySound(const float* samples) {
    return std::any_of(samples, samples + BlockSize, [](float s) { return s != 0.0f; });
}

bool allFinite(const float* samples) {
    for (int32_t i = 0; i < BlockSize; ++i) {
        if (!std::isfinite(samples[i])) return false;
    }
    return true;
}

TEST(Soak, ChainStaysFiniteAndItsMemoryFlat) {
    const double seconds = soakSeconds();
    ASSERT_GT(seconds, FirstMinute) << "SOAK_SECONDS must exceed the first minute";
    SoakFiles files;
    ASSERT_TRUE(files.ok());
    auto playerLibrary = openProjectModule("wave_player");
    auto distortionLibrary = openProjectModule("soft_distortion");
    auto equalizerLibrary = openProjectModule("band_equalizer");
    ASSERT_TRUE(playerLibrary && distortionLibrary && equalizerLibrary);
    Link player{openModule(*playerLibrary), {}};
    Link distortion{openModule(*distortionLibrary), {}};
    Link equalizer{openModule(*equalizerLibrary), {}};
    ASSERT_TRUE(player.module && distortion.module && equalizer.module);

    const int32_t gate = pinNamed(*player.module, "Gate", PinDirection::In);
    const int32_t rewind = pinNamed(*player.module, "Rewind", PinDirection::In);
    const int32_t filePin = pinNamed(*player.module, "Wave File in", PinDirection::In);
    const int32_t pitch = pinNamed(*player.module, "Pitch", PinDirection::In);
    const int32_t playerL = pinNamed(*player.module, "Output L", PinDirection::Out);
    const int32_t signalIn = pinNamed(*distortion.module, "Signal In", PinDirection::In);
    const int32_t signalOut = pinNamed(*distortion.module, "Signal Out", PinDirection::Out);
    const int32_t eqIn = pinNamed(*equalizer.module, "Input", PinDirection::In);
    const int32_t eqOut = pinNamed(*equalizer.module, "Output", PinDirection::Out);
    ASSERT_FALSE(HasFailure());

    // Ranges a user reaches with the module's controls, as stream values (volts / 10).
    struct Control {
        Link* link;
        int32_t pin;
        float low, high;
    };
    std::vector<Control> controls = {
        {&player, gate, 0.0f, 1.0f},
        {&player, rewind, 0.0f, 1.0f},
        {&player, pinNamed(*player.module, "File Pos", PinDirection::In), 0.0f, 1.0f},
        {&player, pinNamed(*player.module, "Start Adj", PinDirection::In), 0.0f, 0.5f},
        {&player, pinNamed(*player.module, "End Adj", PinDirection::In), 0.5f, 1.0f},
        {&player, pitch, 0.3f, 0.7f},
        {&distortion, pinNamed(*distortion.module, "Shape", PinDirection::In), 0.0f, 1.0f},
        {&distortion, pinNamed(*distortion.module, "Limit", PinDirection::In), 0.0f, 1.0f},
    };
    for (const char* band : {"Low", "Mid-Lo", "Mid", "Mid-Hi", "Hi"}) {
        const std::string name = band;
        const bool shelf = name == "Low" || name == "Hi";
        controls.push_back({&equalizer,
                            pinNamed(*equalizer.module, name + " Cut", PinDirection::In), 0.1f,
                            0.85f});
        controls.push_back(
            {&equalizer,
             pinNamed(*equalizer.module, name + (shelf ? " Slope" : " BW"), PinDirection::In), 0.1f,
             0.6f});
        controls.push_back({&equalizer,
                            pinNamed(*equalizer.module, name + " Gain", PinDirection::In), -2.4f,
                            2.4f});
    }
    std::vector<int32_t> choices;  // the player's enumeration pins
    for (int32_t i = 0; i < static_cast<int32_t>(player.module->pins().size()); ++i) {
        if (player.module->pins()[i].kind == PinKind::Choice) {
            choices.push_back(i);
        }
    }
    ASSERT_FALSE(HasFailure());

    Figures figures;
    figures.peakAtStart = peakResident();
    std::mt19937 random(20241222);
    auto below = [&random](int32_t n) {
        return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
    };
    auto between = [&random](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };

    player.module->setText(filePin, files.path(0));
    player.events.push_back({0, filePin, PinStatus::Changed});
    player.events.push_back({0, gate, PinStatus::Streaming});
    distortion.events.push_back({0, signalIn, PinStatus::Streaming});
    equalizer.events.push_back({0, eqIn, PinStatus::Streaming});
    figures.loads = 1;

    const auto total = static_cast<int64_t>(seconds * SampleRate);
    const auto minute = static_cast<int64_t>(FirstMinute * SampleRate);
    int32_t nextEvents = 1, nextLoad = 10;
    size_t loaded = 0;
    for (int64_t block = 0; figures.samples < total; ++block) {
        if (--nextEvents == 0) {
            nextEvents = 1 + below(4);
            for (int32_t n = 1 + below(3); n > 0; --n) {
                const Control& control = controls[below(static_cast<int32_t>(controls.size()))];
                control.link->change(control.pin, below(BlockSize),
                                     between(control.low, control.high));
                ++figures.events;
            }
            if (below(3) == 0) {
                const int32_t pin = choices[below(static_cast<int32_t>(choices.size()))];
                player.module->setChoice(pin, static_cast<int16_t>(below(2)));
                player.events.push_back({below(BlockSize), pin, PinStatus::Changed});
                ++figures.events;
            }
        }
        if (--nextLoad == 0) {
            nextLoad = 5 + below(40);
            if (loaded == files.count() - 1 && below(2) == 0) {
                // Rewritten under the player, which reads the new size at its next load.
                ASSERT_TRUE(files.rewrite(1000 + below(40000)));
                ++figures.rewrites;
            }
            loaded = below(static_cast<int32_t>(files.count()));
            player.module->setText(filePin, files.path(loaded));
            player.events.push_back({below(BlockSize), filePin, PinStatus::Changed});
            ++figures.loads;
        }

        player.run();
        std::copy_n(player.module->block(playerL), BlockSize, distortion.module->block(signalIn));
        distortion.run();
        std::copy_n(distortion.module->block(signalOut), BlockSize, equalizer.module->block(eqIn));
        equalizer.run();

        for (int32_t pin = 0; pin < static_cast<int32_t>(player.module->pins().size()); ++pin) {
            if (player.module->pins()[pin].direction != PinDirection::Out) continue;
            ASSERT_TRUE(allFinite(player.module->block(pin)))
                << player.module->pins()[pin].name << " in block " << block;
        }
        ASSERT_TRUE(allFinite(distortion.module->block(signalOut))) << "block " << block;
        ASSERT_TRUE(allFinite(equalizer.module->block(eqOut))) << "block " << block;
        figures.audibleBlocks += anySound(equalizer.module->block(eqOut));

        const bool minuteEnds = figures.samples < minute && figures.samples + BlockSize >= minute;
        figures.samples += BlockSize;
        if (minuteEnds) figures.peakAtMinute = peakResident();
    }
    figures.peakAtEnd = peakResident();

    std::printf(
        "soak: %.0f s of audio, %lld samples per module, %lld events, %lld loads "
        "(%lld rewrites of the open file), %lld audible blocks, peak resident memory %zu KiB at "
        "the start, "
        "%zu KiB after the first minute, %zu KiB at the end\n",
        figures.samples / SampleRate, static_cast<long long>(figures.samples),
        static_cast<long long>(figures.events), static_cast<long long>(figures.loads),
        static_cast<long long>(figures.rewrites), static_cast<long long>(figures.audibleBlocks),
        figures.peakAtStart / 1024, figures.peakAtMinute / 1024, figures.peakAtEnd / 1024);
    EXPECT_GT(figures.audibleBlocks, figures.samples / BlockSize / 4) << "the chain stayed silent";
    ASSERT_GT(figures.peakAtMinute, 0u) << "the peak resident memory could not be read";
    EXPECT_LE(figures.peakAtEnd, figures.peakAtMinute + AllowedGrowth);
}

}  // namespace

}  // namespace audio_modules

// What each module costs per frame through its process entry, and the player's parts on their
// own (the reader, the window and the engine over a file and over the same bytes in
// memory), in a plain program that builds for Linux and for the i686 DLLs alike, so that
// bench/ratio.sh can set the two builds side by side. Google Benchmark builds for Linux only.
//
//   frame_bench [passes] [name...]
//
// Prints one line per benchmark: the least and the median over the passes of the time per
// frame in nanoseconds; the benchmarks take turns within each pass.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "File.h"
#include "FloatingPointGuard.h"
#include "MemorySource.h"
#include "ModuleLibrary.h"
#include "ModulePaths.h"
#include "PlayEngine.h"
#include "SampleWindow.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

constexpr int32_t Block = 256;
constexpr int32_t FileFrames = 1 << 18;  // about 6 s at 44.1 kHz
constexpr int32_t ReadFrames = WaveFile::MaxFramesPerRead;

void put(std::vector<uint8_t>& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

// A stereo 16-bit PCM file of noise, as bytes.
std::vector<uint8_t> noiseWave() {
    const uint32_t dataBytes = FileFrames * 4;
    std::vector<uint8_t> bytes;
    for (const char c : std::string("RIFF")) bytes.push_back(static_cast<uint8_t>(c));
    put(bytes, 36 + dataBytes, 4);
    for (const char c : std::string("WAVEfmt ")) bytes.push_back(static_cast<uint8_t>(c));
    for (const uint32_t word : {16u, 1u, 2u}) put(bytes, word, word == 16u ? 4 : 2);
    put(bytes, 44100, 4);
    put(bytes, 44100 * 4, 4);
    put(bytes, 4, 2);
    put(bytes, 16, 2);
    for (const char c : std::string("data")) bytes.push_back(static_cast<uint8_t>(c));
    put(bytes, dataBytes, 4);
    std::mt19937 generator(7);
    for (int32_t i = 0; i < 2 * FileFrames; ++i) put(bytes, generator(), 2);
    return bytes;
}

const std::vector<uint8_t>& waveBytes() {
    static const std::vector<uint8_t> bytes = noiseWave();
    return bytes;
}

// The same bytes as a file beside the program, written once per run.
const std::string& wavePath() {
    static const std::string path = [] {
        const std::string written = executableFolder() + "/frame_bench_noise.wav";
        std::ofstream out(written, std::ios::binary);
        out.write(reinterpret_cast<const char*>(waveBytes().data()),
                  static_cast<std::streamsize>(waveBytes().size()));
        if (!out) throw std::runtime_error("cannot write " + written);
        return written;
    }();
    return path;
}

std::vector<float> noise(int32_t count, float level, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& value : values) value = uniform(generator);
    return values;
}

// One benchmark: `run` does `frames` frames of work each time it is called.
struct Bench {
    std::string name;
    int64_t frames;
    std::function<void()> run;
    std::vector<double> perFrame;  // ns, one per pass
};

const ModuleLibrary& library(const std::string& name) {
    static std::vector<std::unique_ptr<ModuleLibrary>> loaded;
    std::string error;
    loaded.push_back(ModuleLibrary::open(modulePath(name), error));
    if (!loaded.back()) throw std::runtime_error(error);
    return *loaded.back();
}

std::shared_ptr<ModuleInstance> openModule(const std::string& name) {
    HostOptions options;
    options.blockSize = Block;
    std::shared_ptr<ModuleInstance> host = createInstance(library(name), options);
    host->open();
    return host;
}

Bench moduleBench(const std::string& name, const std::shared_ptr<ModuleInstance>& host) {
    host->run(Block);
    if (host->asleep()) throw std::runtime_error(name + " went to sleep");
    return {name, Block, [host] { host->run(Block); }, {}};
}

// soft_distortion with its inputs streaming, Signal In noise at `level`.
Bench distortion(const std::string& name, float level) {
    auto host = openModule("soft_distortion");
    const auto in = noise(Block, level, 1);
    std::copy(in.begin(), in.end(), host->block(0));
    host->fill(1, 0.7f);
    host->fill(2, 0.5f);
    for (int32_t pin = 0; pin < 3; ++pin) host->sendStatus(pin, PinStatus::Streaming);
    return moduleBench(name, host);
}

Bench equalizer() {
    auto host = openModule("band_equalizer");
    const auto in = noise(Block, 0.3f, 3);
    std::copy(in.begin(), in.end(), host->block(0));
    for (int32_t pin = 1; pin < 16; ++pin) host->fill(pin, 0.1f + 0.05f * static_cast<float>(pin));
    return moduleBench("band_equalizer", host);
}

constexpr int32_t Gate = 0, WaveFileIn = 2, Pitch = 6;
// Speed 2^(10·pitch − 5): 1, and about 1.32.
constexpr float PitchOf1 = 0.5f, PitchOf1_32 = 0.54f;

// wave_player repeating the noise file at 1× (one-frame steps) or at about 1.32×.
Bench player(const std::string& name, float pitch) {
    auto host = openModule("wave_player");
    host->setText(WaveFileIn, wavePath());
    host->sendStatus(WaveFileIn, PinStatus::Changed);
    host->fill(Pitch, pitch);
    host->fill(Gate, 1.0f);
    host->sendStatus(Gate, PinStatus::Streaming);
    return moduleBench(name, host);
}

// The engine alone over the same file, or over its bytes in memory, toward zero as the module
// plays.
Bench engine(const std::string& name, float pitch, bool inMemory) {
    struct State {
        MemorySource memory{waveBytes()};
        PlayEngine engine;
        std::vector<float> gate = std::vector<float>(Block, 1.0f), zero = std::vector<float>(Block),
                           endAdj = std::vector<float>(Block, 1.0f), pitch, outputs[4];
    };
    auto state = std::make_shared<State>();
    state->pitch.assign(Block, pitch);
    state->engine.open(44100.0, Block);
    if (inMemory) {
        state->engine.load(state->memory);
    } else {
        state->engine.load(wavePath().c_str());
    }
    for (std::vector<float>& output : state->outputs) output.assign(Block, 0.0f);
    State& s = *state;
    s.engine.blocks() = {s.gate.data(),       s.zero.data(),       s.zero.data(),
                         s.zero.data(),       s.endAdj.data(),     s.pitch.data(),
                         s.outputs[0].data(), s.outputs[1].data(), s.outputs[2].data(),
                         s.outputs[3].data()};
    return {name,
            Block,
            [state] {
                fp::TowardZeroEnvironment towardZero;
                state->engine.play<true>(0, Block);
            },
            {}};
}

// A reader over the file or over its bytes in memory.
struct Reader {
    File file;
    MemorySource memory{waveBytes()};
    WaveFile wave;
    explicit Reader(bool inMemory) {
        const WaveOpenResult opened =
            inMemory ? wave.open(memory) : (file.open(wavePath().c_str()), wave.open(file));
        if (opened != WaveOpenResult::Ok) throw std::runtime_error("cannot open the noise file");
    }
};

// WaveFile::readFrames of 1024 frames in turn, from the start again at the end.
Bench reads(bool inMemory) {
    auto reader = std::make_shared<Reader>(inMemory);
    auto left = std::make_shared<std::vector<float>>(ReadFrames);
    auto right = std::make_shared<std::vector<float>>(ReadFrames);
    return {inMemory ? "waveFileRead memory" : "waveFileRead file",
            ReadFrames,
            [=] {
                if (reader->wave.readFrames(left->data(), right->data(), ReadFrames) < ReadFrames) {
                    reader->wave.seekFrame(0);
                }
            },
            {}};
}

// Every frame in turn at 1.32 frames a step through the window, refilled where it ends.
Bench window(bool inMemory) {
    struct State {
        explicit State(bool inMemory) : reader(inMemory) {}
        Reader reader;
        SampleWindow window;
        double position = 0.0;
        std::vector<float> left = std::vector<float>(ReadFrames),
                           right = std::vector<float>(ReadFrames);
    };
    auto state = std::make_shared<State>(inMemory);
    if (!state->window.allocate()) throw std::runtime_error("no window");
    return {inMemory ? "sampleWindow memory" : "sampleWindow file",
            ReadFrames,
            [state] {
                fp::TowardZeroEnvironment towardZero;
                constexpr double last = FileFrames - 1;
                constexpr double step = 1.32;
                State& s = *state;
                for (int32_t j = 0; j < ReadFrames; ++j) {
                    if (s.position > last) s.position = 0.0;
                    if (!s.window.holds(s.position)) {
                        const int32_t h = static_cast<int32_t>(s.position);
                        s.window.refill(s.reader.wave, h, true);
                    }
                    s.window.read(s.position, s.left[j], s.right[j]);
                    s.position += step;
                }
            },
            {}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

int run(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<Bench> benches;
    benches.push_back(distortion("soft_distortion", 0.2f));
    benches.push_back(distortion("soft_distortion quiet", 1e-33f));
    benches.push_back(equalizer());
    benches.push_back(player("wave_player", PitchOf1_32));
    benches.push_back(player("wave_player 1x", PitchOf1));
    benches.push_back(engine("playEngine", PitchOf1_32, false));
    benches.push_back(engine("playEngine 1x", PitchOf1, false));
    benches.push_back(engine("playEngine memory", PitchOf1_32, true));
    benches.push_back(engine("playEngine memory 1x", PitchOf1, true));
    benches.push_back(reads(false));
    benches.push_back(reads(true));
    benches.push_back(window(false));
    benches.push_back(window(true));
    if (argc > 2) {
        const std::vector<std::string> wanted(argv + 2, argv + argc);
        benches.erase(std::remove_if(benches.begin(), benches.end(),
                                     [&](const Bench& bench) {
                                         return std::find(wanted.begin(), wanted.end(),
                                                          bench.name) == wanted.end();
                                     }),
                      benches.end());
    }
    using Clock = std::chrono::steady_clock;
    // Each pass runs every benchmark for about 20 ms, after a call of warm-up.
    for (Bench& bench : benches) bench.run();
    std::vector<int64_t> calls(benches.size(), 1);
    for (size_t b = 0; b < benches.size(); ++b) {
        for (;;) {
            const auto begin = Clock::now();
            for (int64_t i = 0; i < calls[b]; ++i) benches[b].run();
            if (Clock::now() - begin > std::chrono::milliseconds(20)) break;
            calls[b] *= 2;
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t b = 0; b < benches.size(); ++b) {
            const auto begin = Clock::now();
            for (int64_t i = 0; i < calls[b]; ++i) benches[b].run();
            const double ns =
                std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
            benches[b].perFrame.push_back(ns / static_cast<double>(calls[b] * benches[b].frames));
        }
    }
    std::printf("%-24s %10s %10s\n", "benchmark", "least", "median");
    for (const Bench& bench : benches) {
        std::printf("%-24s %10.3f %10.3f\n", bench.name.c_str(),
                    *std::min_element(bench.perFrame.begin(), bench.perFrame.end()),
                    median(bench.perFrame));
    }
    return 0;
}

}  // namespace

}  // namespace audio_modules

int main(int argc, char** argv) {
    try {
        return audio_modules::run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "frame_bench: %s\n", error.what());
        return 1;
    }
}

// WaveFile::readFrames, wave_player's sample window, its engine and the module, against
// libsndfile decoding the same file and a copy of the same bytes. The files stay in the page cache
// once written.
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "BenchSupport.h"
#include "FloatingPointGuard.h"
#include "PlayEngine.h"
#include "SampleWindow.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

constexpr int32_t FileFrames = 1 << 18;  // about 6 s at 44.1 kHz
constexpr int32_t ReadFrames = WaveFile::MaxFramesPerRead;

void put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A stereo PCM file of noise at `bits` bits, written once per run; answers its path.
const std::string& stereoFile(int bits) {
    static std::map<int, std::string> written;
    std::string& path = written[bits];
    if (!path.empty()) return path;
    path = "/tmp/module_bench_" + std::to_string(bits) + ".wav";
    const uint32_t blockAlign = 2 * bits / 8;
    const uint32_t dataBytes = FileFrames * blockAlign;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, 2, 2);
    put(out, 44100, 4);
    put(out, 44100 * blockAlign, 4);
    put(out, blockAlign, 2);
    put(out, bits, 2);
    out.write("data", 4);
    put(out, dataBytes, 4);
    std::mt19937 generator(7);
    for (int32_t i = 0; i < 2 * FileFrames; ++i) put(out, generator(), bits / 8);
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

void waveFileRead(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    WaveFile file;
    if (file.openFile(stereoFile(bits).c_str()) != WaveOpenResult::Ok) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<float> left(ReadFrames), right(ReadFrames);
    for (auto _ : state) {
        if (file.readFrames(left.data(), right.data(), ReadFrames) < ReadFrames) file.seekFrame(0);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, ReadFrames);
}

void sndfileRead(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    SF_INFO info{};
    SNDFILE* file = sf_open(stereoFile(bits).c_str(), SFM_READ, &info);
    if (file == nullptr) {
        state.SkipWithError("libsndfile cannot open the file");
        return;
    }
    std::vector<float> frames(2 * ReadFrames);
    for (auto _ : state) {
        if (sf_readf_float(file, frames.data(), ReadFrames) < ReadFrames) {
            sf_seek(file, 0, SEEK_SET);
        }
        benchmark::DoNotOptimize(frames.data());
    }
    sf_close(file);
    reportPerSample(state, ReadFrames);
}

void memcpyFrames(benchmark::State& state) {
    const size_t bytes = ReadFrames * 2 * state.range(0) / 8;
    const std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, ReadFrames);
}

// Every frame of the 16-bit file in turn through the window at the recorded speed, as the
// play loops fetch them: a short loop over the stretch the window holds, a refill where it
// ends; forward, or backward when range(0) is 1, wrapping at the file's ends.
void sampleWindow(benchmark::State& state) {
    const bool forward = state.range(0) == 0;
    WaveFile file;
    SampleWindow window;
    if (file.openFile(stereoFile(16).c_str()) != WaveOpenResult::Ok || !window.allocate()) {
        state.SkipWithError("cannot open the file");
        return;
    }
    constexpr double last = FileFrames - 1;
    const double step = forward ? 1.0 : -1.0;
    double position = forward ? 0.0 : last;
    std::vector<float> left(ReadFrames), right(ReadFrames);
    for (auto _ : state) {
        fp::TowardZeroEnvironment towardZero;
        for (int32_t j = 0; j < ReadFrames;) {
            if (position < 0.0 || position > last) position = forward ? 0.0 : last;
            if (!window.holds(position)) {
                const int32_t h = static_cast<int32_t>(position);
                const int32_t entry = window.refill(file, h, forward);
                SampleWindow::interpolate(window.left(), window.right(), entry, position - h,
                                          left[j], right[j]);
                position += step;
                ++j;
            }
            const double low = window.start(), high = window.end();
            double held = position;
            for (; j < ReadFrames && low <= held && held < high; ++j) {
                window.read(held, left[j], right[j]);
                held += step;
            }
            position = held;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, ReadFrames);
}

// PlayEngine on its own repeating the 16-bit file forward at 1×, block range(0), by play()
// or, when range(1) is 1, by the plain path: what the short road of steady play saves.
void playEngine(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool plain = state.range(1) == 1;
    PlayEngine engine;
    engine.open(44100.0, block);
    engine.load(stereoFile(16).c_str());
    std::vector<float> gate(block, 1.0f), zero(block, 0.0f), endAdj(block, 1.0f),
        pitch(block, 0.5f), outputs[4];
    for (std::vector<float>& output : outputs) output.assign(block, 0.0f);
    engine.blocks() = {gate.data(),       zero.data(),      zero.data(),       zero.data(),
                       endAdj.data(),     pitch.data(),     outputs[0].data(), outputs[1].data(),
                       outputs[2].data(), outputs[3].data()};
    for (auto _ : state) {
        fp::TowardZeroEnvironment towardZero;
        if (plain) {
            engine.playPlain<true>(0, block);
        } else {
            engine.play<true>(0, block);
        }
        benchmark::DoNotOptimize(outputs[0].data());
    }
    reportPerSample(state, block);
}

constexpr int32_t Gate = 0, WaveFileIn = 2, StartAdj = 4, EndAdj = 5, Pitch = 6, Direction = 7,
                  OutputL = 12;

// wave_player repeating the 16-bit file; range(1) is the speed in thousandths, forward, or
// backward when range(2) is 1.
void wavePlayer(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const double speed = static_cast<double>(state.range(1)) / 1000.0;
    auto host = openModule("wave_player", block);
    host->setText(WaveFileIn, stereoFile(16));
    host->sendStatus(WaveFileIn, PinStatus::Changed);
    host->setChoice(Direction, static_cast<int16_t>(state.range(2)));
    host->sendStatus(Direction, PinStatus::Changed);
    // Speed 2^(10·pitch − 5).
    host->fill(Pitch, static_cast<float>((std::log2(speed) + 5.0) / 10.0));
    host->fill(Gate, 1.0f);
    host->sendStatus(Gate, PinStatus::Streaming);
    host->sendStatus(Pitch, PinStatus::Streaming);
    host->run(block);
    timeBlocks(state, *host, block, OutputL);
}

// wave_player at about 1× repeating the 16-bit file, "Pitch" alternating between two values
// at every sample, so that no input holds from one sample to the next.
void wavePlayerMovingPitch(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    auto host = openModule("wave_player", block);
    host->setText(WaveFileIn, stereoFile(16));
    host->sendStatus(WaveFileIn, PinStatus::Changed);
    for (int32_t j = 0; j < block; ++j) host->block(Pitch)[j] = j % 2 == 0 ? 0.5f : 0.501f;
    host->fill(Gate, 1.0f);
    host->sendStatus(Gate, PinStatus::Streaming);
    host->sendStatus(Pitch, PinStatus::Streaming);
    host->run(block);
    timeBlocks(state, *host, block, OutputL);
}

// wave_player repeating a loop of no length at the 16-bit file's last frame, the position
// wrapping back to that frame at every sample: forward, or backward when range(1) is 1.
void wavePlayerLastFrame(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    auto host = openModule("wave_player", block);
    host->setText(WaveFileIn, stereoFile(16));
    host->sendStatus(WaveFileIn, PinStatus::Changed);
    host->setChoice(Direction, static_cast<int16_t>(state.range(1)));
    host->sendStatus(Direction, PinStatus::Changed);
    host->fill(StartAdj, 1.0f);
    host->fill(EndAdj, 1.0f);
    host->fill(Pitch, 0.5f);
    host->fill(Gate, 1.0f);
    host->sendStatus(Gate, PinStatus::Streaming);
    host->run(block);
    timeBlocks(state, *host, block, OutputL);
}

}  // namespace

BENCHMARK(waveFileRead)->Arg(16)->Arg(24);
BENCHMARK(sndfileRead)->Arg(16)->Arg(24);
BENCHMARK(memcpyFrames)->Arg(16)->Arg(24);
BENCHMARK(sampleWindow)->Arg(0)->Arg(1);
BENCHMARK(playEngine)->ArgsProduct({{16, 256}, {0, 1}});
BENCHMARK(wavePlayer)->ArgsProduct({{16, 64, 256, 1024}, {1000, 1500}, {0}});
BENCHMARK(wavePlayer)->ArgsProduct({{16, 64, 256, 1024}, {1000}, {1}});
BENCHMARK(wavePlayerMovingPitch)->Arg(16)->Arg(256);
BENCHMARK(wavePlayerLastFrame)->ArgsProduct({{16, 256}, {0, 1}});

}  // namespace audio_modules

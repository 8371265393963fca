// band_equalizer through its process entry and its cascade on its own, against plain cascades
// of the same five designs, and the costs of the two frames themselves.
#include <array>

#include "BenchSupport.h"
#include "BiquadSection.h"
#include "CheckedPipeline.h"
#include "EqualizerCascade.h"
#include "FloatingPointGuard.h"

namespace audio_modules {

namespace {

constexpr float Rate = 44100.0f;
constexpr int32_t Output = 16;
constexpr int32_t cutPin(int32_t band) { return 1 + 3 * band; }
constexpr int32_t shapePin(int32_t band) { return 2 + 3 * band; }
constexpr int32_t gainPin(int32_t band) { return 3 + 3 * band; }

// Pin values of the five bands (volts / 10): cut, slope or bandwidth, gain.
constexpr float BandSettings[5][3] = {{0.3f, 0.7f, 0.9f},
                                      {0.42f, 0.2f, -0.8f},
                                      {0.55f, 0.1f, 1.2f},
                                      {0.7f, 0.35f, -1.3f},
                                      {0.8f, 0.6f, 0.6f}};

std::unique_ptr<ModuleInstance> openEqualizer(int32_t block) {
    auto host = openModule("band_equalizer", block);
    for (int32_t band = 0; band < 5; ++band) {
        host->fill(cutPin(band), BandSettings[band][0]);
        host->fill(shapePin(band), BandSettings[band][1]);
        host->fill(gainPin(band), BandSettings[band][2]);
    }
    const auto in = noise(block, 0.3f, 2);
    std::copy(in.begin(), in.end(), host->block(0));
    return host;
}

// The module's five designs, for the baselines.
std::array<BiquadSection, 5> designedSections() {
    fp::NearestEnvironment extended;
    std::array<BiquadSection, 5> sections;
    for (int32_t band = 0; band < 5; ++band) {
        const float* s = BandSettings[band];
        const Frequency cut(pinToHz(s[0], Rate));
        const Gain gain(pinToGain(s[2]));
        const SampleRate rate(Rate);
        if (band == 0) {
            sections[band].designLowShelf(cut, gain, Slope(pinToSlope(s[1])), rate);
        } else if (band == 4) {
            sections[band].designHighShelf(cut, gain, Slope(pinToSlope(s[1])), rate);
        } else {
            sections[band].designPeak(cut, gain, Bandwidth(pinToBandwidth(s[1])), rate);
        }
    }
    return sections;
}

void equalizer(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    auto host = openEqualizer(block);
    const AllocationCounter allocations;
    int64_t call = 0;
    for (auto _ : state) {
        // A control change every fourth call: the next call designs the band again.
        if (++call % 4 == 0) host->fill(gainPin(2), call % 8 == 0 ? 1.2f : 1.0f);
        host->run(block);
        benchmark::DoNotOptimize(host->block(Output));
    }
    allocations.report(state);
    reportPerSample(state, block);
}

// The module's pipelined cascade without the module, the five designs set; range(1) the loop:
// 0 extended precision, 1 AVX2 checked, 2 AVX-512 checked.
void equalizerCascade(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const auto loop = static_cast<EqualizerCascade::Loop>(state.range(1));
    if ((loop == EqualizerCascade::Loop::Avx2 && !checked::hasAvx2Loop()) ||
        (loop == EqualizerCascade::Loop::Avx512 && !checked::hasAvx512Loop())) {
        state.SkipWithError("the processor has no such loop");
        return;
    }
    EqualizerCascade cascade;
    const auto designed = designedSections();
    for (int32_t k = 0; k < EqualizerCascade::SectionCount; ++k) cascade.section(k) = designed[k];
    const auto in = noise(block, 0.3f, 2);
    std::vector<float> out(block);
    for (auto _ : state) {
        fp::NearestEnvironment extended;
        cascade.run(in.data(), out.data(), block, loop, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

// Direct form I in double precision, each section after the other for every sample.
void doubleCascade(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    struct Section {
        double b0, b1, b2, a1, a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    std::array<Section, 5> sections;
    const auto designed = designedSections();
    for (size_t k = 0; k < 5; ++k) {
        const BiquadSection::Normalised& n = designed[k].normalised();
        sections[k] = {n.b0, n.b1, n.b2, n.a1, n.a2};
    }
    const auto in = noise(block, 0.3f, 2);
    std::vector<float> out(block);
    for (auto _ : state) {
        for (int32_t i = 0; i < block; ++i) {
            double x = in[i];
            for (Section& s : sections) {
                const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                x = y;
            }
            out[i] = static_cast<float>(x);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

// The module's arithmetic written plainly: long double sums, single-precision values between
// the sections, each section after the other for every sample.
void naiveLongDoubleCascade(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    auto sections = designedSections();
    const auto in = noise(block, 0.3f, 2);
    std::vector<float> out(block);
    for (auto _ : state) {
        fp::NearestEnvironment extended;
        for (int32_t i = 0; i < block; ++i) {
            float x = in[i];
            for (BiquadSection& section : sections) x = section.processSample(x);
            out[i] = x;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

// Block 256 with a status event every `range(0)` samples (0: none).
void equalizerEvents(benchmark::State& state) {
    constexpr int32_t block = 256;
    const int32_t every = static_cast<int32_t>(state.range(0));
    auto host = openEqualizer(block);
    std::vector<TimedStatus> events;
    for (int32_t at = 0; every > 0 && at < block; at += every) {
        events.push_back(
            {at, gainPin(2), at % (2 * every) == 0 ? PinStatus::Streaming : PinStatus::Static});
    }
    const AllocationCounter allocations;
    for (auto _ : state) {
        host->run(block, events);
        host->clearCalls();
        benchmark::DoNotOptimize(host->block(Output));
    }
    allocations.report(state);
    reportPerSample(state, block);
}

// A block of range(0) samples in which a control of range(1) bands has moved since the last,
// so that each call designs those bands anew: what an envelope on the Cuts costs.
void equalizerMoving(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const int32_t bands = static_cast<int32_t>(state.range(1));
    auto host = openEqualizer(block);
    float step = 0.0f;
    for (auto _ : state) {
        step = step < 0.1f ? step + 0.001f : 0.0f;
        for (int32_t band = 0; band < bands; ++band) {
            host->fill(cutPin(band), BandSettings[band][0] + step);
        }
        host->run(block);
        benchmark::DoNotOptimize(host->block(Output));
    }
    reportPerSample(state, block);
}

// One process call of range(1) samples; range(0) picks the frame: 0 the plain frame
// (soft_distortion), 1 the event frame (band_equalizer). Count 0 is the call alone.
void processCall(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(1));
    const int32_t block = std::max(count, 1);
    std::unique_ptr<ModuleInstance> host;
    if (state.range(0) == 0) {
        host = openModule("soft_distortion", block);
        for (int32_t pin = 0; pin < 3; ++pin) host->sendStatus(pin, PinStatus::Streaming);
        host->run(block);
    } else {
        host = openEqualizer(block);
    }
    const AllocationCounter allocations;
    for (auto _ : state) {
        host->run(count);
        benchmark::ClobberMemory();
    }
    allocations.report(state);
}

}  // namespace

BENCHMARK(equalizer)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(equalizerCascade)->ArgsProduct({{16, 64, 256, 1024}, {0, 1, 2}});
BENCHMARK(doubleCascade)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(naiveLongDoubleCascade)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(equalizerMoving)->ArgsProduct({{1, 16, 256}, {1, 5}});
BENCHMARK(equalizerEvents)->Arg(0)->Arg(16);
BENCHMARK(processCall)->ArgsProduct({{0, 1}, {0, 1, 16, 64}});

}  // namespace audio_modules

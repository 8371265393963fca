// What owning the floating-point environment costs: the guards on their own, in the callers'
// environments that make them switch registers or not, and whole process calls of each module,
// every way in guarded.
#include <cfenv>
#include <cstdio>

#include "BenchSupport.h"
#include "FloatingPointGuard.h"

namespace audio_modules {

namespace {

void fenvPair(benchmark::State& state) {
    for (auto _ : state) {
        std::fenv_t saved;
        std::fegetenv(&saved);
        std::fesetround(FE_TOWARDZERO);
        benchmark::ClobberMemory();
        std::fesetenv(&saved);
    }
}

// The caller's state for range(0): 0 the default words, no flag raised (a nearest guard then
// switches nothing); 1 a Delphi host's words (exceptions unmasked: every guard switches both
// registers); 2 the default words with both inexact flags raised, as a host has them once its
// own arithmetic has rounded (an inexact result inside then leaves nothing to clear).
struct CallerWords {
    uint16_t x87;
    uint32_t mxcsr;
    bool flagsRaised;
};
constexpr CallerWords Callers[] = {
    {0x037F, 0x1F80, false}, {0x1332, 0x1900, false}, {0x037F, 0x1FA0, true}};

// Installs a caller's state; answers the state it replaced.
CallerWords install(const CallerWords& caller) {
    const CallerWords saved = {fp::x87ControlWord(), _mm_getcsr(), false};
    __asm__ volatile("fnclex" : : : "memory");
    if (caller.flagsRaised) {
        volatile long double one = 1;
        benchmark::DoNotOptimize(one / 3);
    }
    fp::setX87ControlWord(caller.x87);
    _mm_setcsr(caller.mxcsr);
    return saved;
}

// One guard made and ended; with range(1) 1 an x87 operation inside raises the inexact flag,
// which the guard's end clears unless the caller had it raised: `x87Inexact` is that
// operation alone.
template <class Guard>
void environmentGuard(benchmark::State& state) {
    const bool raise = state.range(1) != 0;
    volatile long double one = 1;
    const CallerWords saved = install(Callers[state.range(0)]);
    for (auto _ : state) {
        Guard guard;
        if (raise) benchmark::DoNotOptimize(one / 3);
        benchmark::ClobberMemory();
    }
    install(saved);
}

void x87Inexact(benchmark::State& state) {
    volatile long double one = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(one / 3);
        benchmark::ClobberMemory();
    }
}

// A 16-bit stereo file of a ramp for the player, a second long; answers its path.
std::string rampFile() {
    const std::string path = "/tmp/module_bench_ramp.wav";
    constexpr uint32_t frames = 44100, dataBytes = frames * 4;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    auto put = [file](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
    };
    std::fputs("RIFF", file);
    put(36 + dataBytes, 4);
    std::fputs("WAVEfmt ", file);
    for (uint32_t word : {16u, 1u, 2u}) put(word, word == 16u ? 4 : 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    std::fputs("data", file);
    put(dataBytes, 4);
    for (uint32_t k = 0; k < 2 * frames; ++k) put(k * 37, 2);
    std::fclose(file);
    return path;
}

// One process call of range(1) samples of the module range(0) picks, for the caller range(2)
// picks: 0 soft_distortion with its inputs streaming, 1 band_equalizer with five bands
// designed, 2 wave_player repeating a file at about 1.3×.
void moduleCall(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(1));
    const char* names[] = {"soft_distortion", "band_equalizer", "wave_player"};
    auto host = openModule(names[state.range(0)], count);
    const auto in = noise(count, 0.3f, 3);
    switch (state.range(0)) {
        case 0:
            std::copy(in.begin(), in.end(), host->block(0));
            host->fill(1, 0.7f);
            host->fill(2, 0.5f);
            for (int32_t pin = 0; pin < 3; ++pin) host->sendStatus(pin, PinStatus::Streaming);
            break;
        case 1:
            std::copy(in.begin(), in.end(), host->block(0));
            for (int32_t pin = 1; pin < 16; ++pin) host->fill(pin, 0.1f + 0.05f * pin);
            break;
        default:
            host->setText(2, rampFile());
            host->sendStatus(2, PinStatus::Changed);
            host->fill(6, 0.54f);
            host->fill(0, 1.0f);
            host->sendStatus(0, PinStatus::Streaming);
            break;
    }
    host->run(count);
    const AllocationCounter allocations;
    const CallerWords saved = install(Callers[state.range(2)]);
    for (auto _ : state) {
        host->run(count);
        benchmark::ClobberMemory();
    }
    install(saved);
    if (host->asleep()) state.SkipWithError("the module went to sleep");
    allocations.report(state);
}

}  // namespace

BENCHMARK(fenvPair);
BENCHMARK_TEMPLATE(environmentGuard, fp::NearestEnvironment)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK_TEMPLATE(environmentGuard, fp::TowardZeroEnvironment)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(x87Inexact);
BENCHMARK(moduleCall)->ArgsProduct({{0, 1, 2}, {1, 256}, {0, 1, 2}});

}  // namespace audio_modules

// What saving and restoring the floating-point environment costs per process call.
#include <cfenv>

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

void sseRoundingGuard(benchmark::State& state) {
    for (auto _ : state) {
        fp::RoundTowardZero guard;
        benchmark::ClobberMemory();
    }
}

void x87PrecisionGuard(benchmark::State& state) {
    for (auto _ : state) {
        fp::ExtendedPrecision guard;
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(fenvPair);
BENCHMARK(sseRoundingGuard);
BENCHMARK(x87PrecisionGuard);

}  // namespace audio_modules

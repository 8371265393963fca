#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "ModuleLibrary.h"
#include "ModulePaths.h"

namespace audio_modules {

// Reports time per processed sample (or frame) next to the usual time per iteration.
inline void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(samplesPerIteration) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One of the project's module libraries, loaded once per benchmark run.
inline const ModuleLibrary& projectModule(const std::string& name) {
    static std::map<std::string, std::unique_ptr<ModuleLibrary>> loaded;
    auto& library = loaded[name];
    if (!library) {
        std::string error;
        library = ModuleLibrary::open(modulePath(name), error);
        if (!library) throw std::runtime_error(error);
    }
    return *library;
}

// Heap allocations made so far by this process, module libraries included (module_bench_main.cpp
// replaces the global operator new).
int64_t allocationCount();

// Counts the allocations of the timed loop; report() gives them per iteration. Report them
// before any other counter: adding a counter allocates.
class AllocationCounter {
public:
    AllocationCounter() : start_(allocationCount()) {}
    void report(benchmark::State& state) const {
        state.counters["allocs_per_call"] = benchmark::Counter(
            static_cast<double>(allocationCount() - start_) /
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    }

private:
    int64_t start_;
};

// One of the project's modules, opened at block size `block`.
inline std::unique_ptr<ModuleInstance> openModule(const std::string& name, int32_t block) {
    HostOptions options;
    options.blockSize = block;
    std::unique_ptr<ModuleInstance> host = createInstance(projectModule(name), options);
    host->open();
    return host;
}

// Times whole blocks through `host`, reading `output` after each, and reports the allocations
// and the time per sample. A module that went to sleep was not measured.
inline void timeBlocks(benchmark::State& state, ModuleInstance& host, int32_t block,
                       int32_t output) {
    const AllocationCounter allocations;
    for (auto _ : state) {
        host.run(block);
        benchmark::DoNotOptimize(host.block(output));
    }
    if (host.asleep()) state.SkipWithError("the module went to sleep");
    allocations.report(state);
    reportPerSample(state, block);
}

inline std::vector<float> noise(size_t count, float level, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

}  // namespace audio_modules

#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "ModulePaths.h"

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

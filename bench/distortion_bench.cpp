// soft_distortion through its process entry and its curve on its own, against a per-sample
// tanh and a plain copy.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "FloatingPointGuard.h"
#include "SoftClipCurve.h"

namespace audio_modules {

namespace {

// The pins are filled once, before timeBlocks starts, so the timed loop holds the process calls
// and not the making of the noise. The host is opened at the same block size that is then timed.
void softDistortion(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    auto host = openModule("soft_distortion", block);
    const auto in = noise(block, 0.2f, 1);
    std::memcpy(host->block(0), in.data(), block * sizeof(float));
    host->fill(1, 0.7f);
    host->fill(2, 0.5f);
    // Marks the signal and both control pins as streaming before the first block. If the module
    // still ends up asleep, timeBlocks turns the result into an error.
    for (int32_t pin = 0; pin < 3; ++pin) host->sendStatus(pin, PinStatus::Streaming);
    timeBlocks(state, *host, block, 3);
}

// The module's block loop without the module: the curve under the module's rounding.
void softClipCurve(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const SoftClipCurve curve;
    // Same seed, level, shape and limit as in softDistortion, so the gap between the two results
    // is what the module adds around the curve.
    const auto in = noise(block, 0.2f, 1);
    const std::vector<float> shape(block, 0.7f), limit(block, 0.5f);
    std::vector<float> out(block);
    for (auto _ : state) {
        // Built inside the loop, so entering and leaving the rounding environment is timed once
        // per block. Per sample it weighs 64 times as much at block 16 as at 1024.
        fp::TowardZeroEnvironment towardZero;
        curve.run(in.data(), shape.data(), limit.data(), out.data(), block);
        // The pointer escapes here and ClobberMemory then makes the compiler assume that its
        // target is read, so the stores into out cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

// Signal In between 1e-36 and 1e-30 in magnitude, of either sign, log-uniform.
std::vector<float> quiet(size_t count) {
    std::mt19937 generator(4);
    std::uniform_real_distribution<float> exponent(-36.0f, -30.0f);
    std::vector<float> values(count);
    for (float& value : values) {
        // An exponent of -33 gives plus or minus 1e-33. The inputs themselves are normal floats
        // (the smallest is about 1.2e-38), but a product of two of them underflows in single
        // precision.
        value = (generator() % 2 == 0 ? 1.0f : -1.0f) * std::pow(10.0f, exponent(generator));
    }
    return values;
}

// softDistortion and softClipCurve on very quiet input.
void softDistortionQuiet(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    auto host = openModule("soft_distortion", block);
    const auto in = quiet(block);
    std::memcpy(host->block(0), in.data(), block * sizeof(float));
    host->fill(1, 0.7f);
    host->fill(2, 0.5f);
    for (int32_t pin = 0; pin < 3; ++pin) host->sendStatus(pin, PinStatus::Streaming);
    timeBlocks(state, *host, block, 3);
}

void softClipCurveQuiet(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const SoftClipCurve curve;
    const auto in = quiet(block);
    const std::vector<float> shape(block, 0.7f), limit(block, 0.5f);
    std::vector<float> out(block);
    for (auto _ : state) {
        fp::TowardZeroEnvironment towardZero;
        curve.run(in.data(), shape.data(), limit.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

void tanhLoop(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const auto in = noise(block, 0.2f, 1);
    const std::vector<float> shape(block, 0.7f), limit(block, 0.5f);
    std::vector<float> out(block);
    for (auto _ : state) {
        for (int32_t i = 0; i < block; ++i) {
            // At shape 0.7 the drive is 7, so an input of 0.2 gives 0.5 * tanh(1.4), about 0.44.
            // This loop runs without the rounding guard.
            out[i] = limit[i] * std::tanh(10.0f * shape[i] * in[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

// The floor for the other loops: the same input moved to an output block with no arithmetic.
void copyLoop(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const auto in = noise(block, 0.2f, 1);
    std::vector<float> out(block);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), block * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, block);
}

}  // namespace

BENCHMARK(softDistortion)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(softClipCurve)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(softDistortionQuiet)->Arg(16)->Arg(256)->Arg(1024);
BENCHMARK(softClipCurveQuiet)->Arg(16)->Arg(256)->Arg(1024);
BENCHMARK(tanhLoop)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(copyLoop)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace audio_modules

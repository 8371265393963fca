#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "FpEnvironment.h"

namespace audio_modules {

// A check's verdict: the first failure's words are kept; a check that passed may hold a
// warning there.
struct Outcome {
    bool passed = true;
    std::string detail;

    void fail(const std::string& why) {
        if (passed) detail = why;
        passed = false;
    }
    void warn(const std::string& why) {
        if (passed && detail.empty()) detail = why;
    }
};

// What a session verifies after each call into the module (bits).
enum Watch : unsigned {
    WatchNothing = 0,
    WatchGuards = 1,
    WatchFinite = 2,
    WatchAllocations = 4,
    WatchEnvironment = 8,
};

// What process() writes into the audio inputs before each call: fresh noise in [-1, 1), the
// same with non-finite, denormal and huge values mixed in, or nothing (the check sets them).
enum class Inputs { Finite, Extreme, Held };

// What a process call may cost and a level may rise, unless the command line says otherwise:
// half of real time per instance leaves room for many, and 40 dB lets a band boost 24 dB with
// the crest of filtered noise on top.
constexpr double DefaultMaxLoad = 0.5;
constexpr double DefaultMaxGain = 40.0;

// What every check of one module at one setting is given.
struct Context {
    const ModuleLibrary& library;
    std::string fixture;  // a WAV file for file pins
    unsigned seed;
    double rate;  // Hz, which the frames take as a 32-bit float
    int32_t blockSize;
    double maxLoad = DefaultMaxLoad;  // CPU time a call may take, as a share of its samples'
    double maxGain = DefaultMaxGain;  // decibels the output's peak may rise above the input's
};

// "process(START, COUNT)", for messages.
std::string callName(int32_t start, int32_t count);

// "Static", "Changed", "Streaming", or the number a module sent.
std::string statusName(int32_t status);

// Whether two samples hold the same bits (a NaN's payload included).
bool sameBits(float a, float b);

// One opened instance whose audio pins point into blocks with guard samples on both sides.
// Its file pins read the context's fixture.
class Session {
public:
    // With `honourSleep`, a module that sent Sleep is not called until its next event.
    Session(const Context& context, Outcome& outcome, Watch watch, Inputs inputs = Inputs::Finite,
            bool withCallback = true, bool honourSleep = false);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ModuleInstance& module() { return *module_; }
    int32_t blockSize() const { return blockSize_; }
    const std::vector<int32_t>& inputs() const { return ins_; }  // audio inputs
    const std::vector<int32_t>& outputs() const { return outs_; }

    intptr_t close();
    void event(int32_t pin, PinStatus status);
    // Fresh inputs, outputs full of guards, then one process call with what is watched.
    void process(int32_t start, int32_t count);
    // The outputs of the last process call, inside its stretch.
    std::vector<float> produced(int32_t start, int32_t count);

    // Runs `body`, then verifies and restores the caller's floating-point environment.
    template <class Body>
    void call(const std::string& name, Body body) {
        const FpEnvironment caller = FpEnvironment::current();
        body();
        const FpEnvironment after = FpEnvironment::current();
        if (!caller.keptBy(after)) {
            if ((watch_ & WatchEnvironment)) {
                outcome_.fail(name + " left " + after.describe() + " instead of " +
                              caller.describe());
            }
            caller.install();
        }
    }

private:
    float* block(int32_t pin) { return module_->block(pin); }
    float nextInput();
    // Against before_: the blocks as they were before the call.
    void checkGuards(int32_t start, int32_t count, const std::string& name);
    void checkFinite(int32_t start, int32_t count, const std::string& name);

    Outcome& outcome_;
    Watch watch_;
    Inputs inputs_;
    std::mt19937 random_;
    int32_t blockSize_;
    std::unique_ptr<ModuleInstance> module_;
    std::vector<std::vector<float>> buffers_;  // per pin: guards, the block, guards
    std::vector<std::vector<float>> before_;   // buffers_ before the last call, for WatchGuards
    std::vector<int32_t> ins_;
    std::vector<int32_t> outs_;
};

}  // namespace audio_modules

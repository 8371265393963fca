// The module under the floating-point environments real hosts call it in. Its guard must make
// the output the same, bit for bit, as in the default environment, and no exception may fire.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Checks.h"
#include "Rig.h"

#if !defined(_WIN32)
#include <csetjmp>
#include <csignal>
#endif

namespace audio_modules {

namespace {

constexpr int Calls = 24;

struct CallerEnvironment {
    const char* name;
    FpEnvironment state;
};

constexpr FpEnvironment DefaultEnvironment = {0x1F80, 0, 0x037F};

const CallerEnvironment CallerEnvironments[] = {
    {"exceptions unmasked as Delphi-built hosts run", {0x1900, 0, 0x1332}},
    {"24-bit x87 precision as Direct3D 9 sets it", {0x1F80, 0, 0x007F}},
    {"rounding toward zero", {0x7F80, 0, 0x0F7F}},
    {"FTZ and DAZ set", {0x9FC0, 0, 0x037F}},
};

#if !defined(_WIN32)
// An unmasked exception raises SIGFPE in the module's code; the check jumps back out of it
// and reports it, and the instance is never called again.
sigjmp_buf trapReturn;
volatile sig_atomic_t trapCode = 0;

void onTrap(int, siginfo_t* info, void*) {
    trapCode = info->si_code;
    siglongjmp(trapReturn, 1);
}

std::string trapName(int code) {
    switch (code) {
        case FPE_FLTDIV:
        case FPE_INTDIV:
            return "division by zero";
        case FPE_FLTOVF:
        case FPE_INTOVF:
            return "overflow";
        case FPE_FLTUND:
            return "underflow";
        case FPE_FLTRES:
            return "inexact result";
        case FPE_FLTINV:
            return "invalid operation";
        default:
            return "code " + std::to_string(code);
    }
}
#endif

// The same inputs for every run, a block each: noise on the signal inputs, first with now and
// then a control set to a value within ±10 V, then with each control swept across and past its
// range as the runaway check sweeps it (where a design may overflow), each change with a
// Changed status.
struct Step {
    std::vector<float> signals;                      // per signal input, one block
    std::vector<std::pair<int32_t, float>> changes;  // control and value, before the block
    std::string held;                                // what the sweep holds, for messages
};

std::vector<Step> steps(const Context& context) {
    Rig rig(context);
    const std::vector<HostPin>& pins = rig.module().pins();
    const std::vector<int32_t>& controls = rig.controls();
    std::mt19937 random(context.seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<Step> all;
    const auto add = [&](Step step) {
        for (size_t pin = 0; pin < rig.signals().size(); ++pin) {
            for (int32_t i = 0; i < context.blockSize; ++i) step.signals.push_back(noise(random));
        }
        all.push_back(std::move(step));
    };
    for (int call = 0; call < Calls; ++call) {
        Step step;
        if (!controls.empty() && random() % 3 == 0) {
            step.changes.push_back({controls[random() % controls.size()], noise(random)});
        }
        add(step);
    }
    // The others stay at their defaults here: a design that overflows on the way past the
    // range is what traps, and the runaway check tries the boosts.
    for (int32_t control : controls) {
        for (float value : sweptValues(pins[control])) {
            Step step;
            step.changes.push_back({control, value});
            step.held = " with \"" + pins[control].name + "\" at " + voltsText(value);
            add(step);
        }
        Step back;  // to the default for the next sweep
        back.changes.push_back({control, defaultLevel(pins[control])});
        add(back);
    }
    return all;
}

struct Run {
    std::vector<std::vector<float>> outputs;  // per call, every output's block in pin order
    std::string trap;                         // the exception that fired, in words
};

// Installs `caller` with no exception flag left over from before, which an unmasked
// exception would turn into a trap outside the module.
void enter(const FpEnvironment& caller) {
    __asm__ volatile("fnclex" : : : "memory");
    caller.install();
}

Run run(const Context& context, const std::vector<Step>& inputs, const FpEnvironment& caller) {
    Run result;
    std::unique_ptr<Rig> rig;
#if !defined(_WIN32)
    struct sigaction trap {
    }, previous{};
    trap.sa_sigaction = onTrap;
    trap.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGFPE, &trap, &previous);
#endif
    // Where a trap came from, for its message; volatile, as it is read after the jump back.
    volatile int call = -1;
    volatile bool event = false;
#if !defined(_WIN32)
    if (sigsetjmp(trapReturn, 1) != 0) {
        enter(DefaultEnvironment);
        static_cast<void>(rig.release());  // its memory stays: nothing of it is called again
        const int where = call;
        result.trap = "SIGFPE (" + trapName(trapCode) + ") in ";
        if (where < 0) {
            result.trap += "Open";
        } else if (where >= static_cast<int>(inputs.size())) {
            result.trap += "Close";
        } else {
            result.trap += std::string(event ? "an event before " : "") + "call " +
                           std::to_string(where) + ", " + callName(0, context.blockSize) +
                           inputs[where].held;
        }
        sigaction(SIGFPE, &previous, nullptr);
        return result;
    }
#endif
    enter(caller);
    rig = std::make_unique<Rig>(context);
    DefaultEnvironment.install();
    for (const Step& step : inputs) {
        call = call + 1;
        const std::vector<int32_t>& signals = rig->signals();
        for (size_t pin = 0; pin < signals.size(); ++pin) {
            std::memcpy(rig->block(signals[pin]), step.signals.data() + pin * context.blockSize,
                        sizeof(float) * static_cast<size_t>(context.blockSize));
        }
        for (const auto& [control, value] : step.changes) rig->hold(control, value);
        enter(caller);
        event = true;
        for (const auto& change : step.changes) rig->event(change.first, PinStatus::Changed);
        event = false;
        rig->process(0, context.blockSize);
        DefaultEnvironment.install();
        std::vector<float> produced;
        for (int32_t pin : rig->outputs()) {
            produced.insert(produced.end(), rig->block(pin), rig->block(pin) + context.blockSize);
        }
        result.outputs.push_back(std::move(produced));
    }
    call = static_cast<int>(inputs.size());
    static_cast<void>(event);  // read only where a trap jumps back (not on Windows)
    enter(caller);
    rig.reset();  // Close too in the caller's environment
    DefaultEnvironment.install();
#if !defined(_WIN32)
    sigaction(SIGFPE, &previous, nullptr);
#endif
    return result;
}

std::string sampleText(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[48];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value), bits);
    return text;
}

Outcome checkCallerEnvironments(const Context& context) {
    Outcome outcome;
    const FpEnvironment original = FpEnvironment::current();
    const std::vector<Step> inputs = steps(context);  // before the first run: its Rig is Opened
    const Run reference = run(context, inputs, DefaultEnvironment);
    const std::vector<int32_t> outputs = Rig(context).outputs();
    std::vector<std::string> names;
    {
        Rig rig(context);
        for (int32_t pin : outputs) names.push_back(rig.name(pin));
    }
    for (const CallerEnvironment& environment : CallerEnvironments) {
        const Run other = run(context, inputs, environment.state);
        const std::string under =
            std::string("under ") + environment.name + " (" + environment.state.describe() + ")";
        if (!other.trap.empty()) {
            outcome.fail(other.trap + " " + under);
            break;
        }
        for (size_t call = 0; call < other.outputs.size() && outcome.passed; ++call) {
            const std::vector<float>& mine = other.outputs[call];
            const std::vector<float>& theirs = reference.outputs[call];
            for (size_t i = 0; i < mine.size(); ++i) {
                if (std::memcmp(&mine[i], &theirs[i], sizeof(float)) == 0) continue;
                const size_t pin = i / static_cast<size_t>(context.blockSize);
                outcome.fail("output differs " + under + ": sample " +
                             std::to_string(i % context.blockSize) + " of \"" + names[pin] +
                             "\" in call " + std::to_string(call) + ", " +
                             callName(0, context.blockSize) + inputs[call].held + ", is " +
                             sampleText(mine[i]) + ", not " + sampleText(theirs[i]) +
                             " as in the default environment");
                break;
            }
        }
        if (!outcome.passed) break;
    }
    original.install();
    return outcome;
}

}  // namespace

const std::vector<Check>& environmentChecks() {
    static const std::vector<Check> checks = {
        {"caller-environments",
         "same output bits and no exception in the floating-point environments of real hosts",
         checkCallerEnvironments},
    };
    return checks;
}

}  // namespace audio_modules

// Hosts call modules in floating-point environments of their own: a Delphi host with
// exceptions unmasked, Direct3D 9 with the x87 at 24 bits, other rounding, threads the system
// starts. Each library is loaded afresh and driven through its exports as a host drives it,
// with such an environment in force on every call, on a new thread, only while it loads, or
// only while its instance is made and opened. No call may trap or leave the caller's state
// changed (x87 control word and flags, MXCSR), and the outputs, tables included, must have the
// bits of the same run in the default environment.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <thread>
#endif

#include "EventFrameHost.h"
#include "FloatBits.h"
#include "FloatingPointGuard.h"
#include "ModuleFrameHost.h"
#include "ModulePaths.h"
#include "RiffBuilder.h"

namespace audio_modules {

namespace {

// The three registers' state as a caller sees it.
struct CallerState {
    uint16_t x87Control;
    uint16_t x87Flags;  // exception flags and stack fault
    uint32_t mxcsr;

    bool operator==(const CallerState& o) const {
        return x87Control == o.x87Control && x87Flags == o.x87Flags && mxcsr == o.mxcsr;
    }

    static CallerState current() {
        return {fp::x87ControlWord(), static_cast<uint16_t>(fp::x87StatusWord() & fp::X87Flags),
                _mm_getcsr()};
    }
    // The flags through the whole x87 environment, the only way to set them.
    void install() const {
        fp::setX87Environment(x87Control, x87Flags);
        _mm_setcsr(mxcsr);
    }
    std::string describe() const {
        char text[80];
        std::snprintf(text, sizeof text, "x87 control 0x%04X, x87 flags 0x%02X, MXCSR 0x%04X",
                      x87Control, x87Flags, mxcsr);
        return text;
    }
};

constexpr CallerState DefaultState = {0x037F, 0, 0x1F80};

struct Environment {
    const char* name;
    CallerState state;
};

// Flags are raised only where masked: a flag raised and unmasked is an exception the caller
// has pending.
std::vector<Environment> callerEnvironments() {
    std::vector<Environment> environments = {
        {"Delphi (x87 0x1332, MXCSR 0x1900)", {0x1332, 0, 0x1900}},
        {"Delphi's x87 word alone", {0x1332, 0, 0x1F80}},
        {"Delphi's MXCSR alone", {0x037F, 0, 0x1900}},
        {"Delphi with inexact raised in both", {0x1332, 0x20, 0x1920}},
        {"Direct3D 9 (24-bit x87)", {0x007F, 0, 0x1F80}},
        {"53-bit x87", {0x027F, 0, 0x1F80}},
        {"x87 toward zero", {0x0F7F, 0, 0x1F80}},
        {"MXCSR toward zero", {0x037F, 0, 0x7F80}},
        {"24-bit x87 and both toward zero", {0x0C7F, 0, 0x7F80}},
        {"flush-to-zero and denormals-are-zero", {0x037F, 0, 0x9FC0}},
        {"every flag raised, all masked", {0x037F, 0x3F, 0x1FBF}},
    };
#if !defined(_WIN32)
    // The same as a program makes them with the C library.
    auto made = [](void (*change)()) {
        DefaultState.install();
        change();
        const CallerState state = CallerState::current();
        DefaultState.install();
        return state;
    };
    environments.push_back({"feenableexcept(invalid, divide by zero, overflow)",
                            made([] { feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); })});
    environments.push_back(
        {"fesetround(FE_TOWARDZERO)", made([] { std::fesetround(FE_TOWARDZERO); })});
#endif
    return environments;
}

// The parts of a run, for where an environment is in force.
enum Phase : unsigned { Load = 1, Create = 2, Open = 4, Play = 8, Close = 16, Unload = 32 };
constexpr unsigned EveryPhase = Load | Create | Open | Play | Close | Unload;

struct Placement {
    const char* name;
    unsigned phases;
    bool newThread;
};

constexpr Placement Placements[] = {
    {"on every call", EveryPhase, false},
    {"on every call from a new thread", EveryPhase, true},
    {"while the library loads", Load, false},
    {"while the instance is made and opened", Create | Open, false},
};

// What a trap reports: the call it came from, written before the call.
char trapContext[512] = "no call";

// Writes what trapped and where, and ends the program, which fails the test: nothing that
// allocates, since the trap may come from anywhere.
[[noreturn]] void reportTrap(const char* what) {
    const char* const parts[] = {"\nFAILED: ", what, " trapped in ", trapContext, "\n"};
    for (const char* part : parts) {
#if defined(_WIN32)
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), part, static_cast<DWORD>(std::strlen(part)),
                  &written, nullptr);
#else
        if (write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
#endif
    }
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 3);
#endif
    std::_Exit(3);
}

#if defined(_WIN32)
LONG CALLBACK floatingPointTrap(EXCEPTION_POINTERS* exception) {
    switch (exception->ExceptionRecord->ExceptionCode) {
        case EXCEPTION_FLT_DENORMAL_OPERAND:
            reportTrap("an x87 denormal operand");
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            reportTrap("an x87 division by zero");
        case EXCEPTION_FLT_INEXACT_RESULT:
            reportTrap("an x87 inexact result");
        case EXCEPTION_FLT_INVALID_OPERATION:
            reportTrap("an x87 invalid operation");
        case EXCEPTION_FLT_OVERFLOW:
            reportTrap("an x87 overflow");
        case EXCEPTION_FLT_STACK_CHECK:
            reportTrap("an x87 stack fault");
        case EXCEPTION_FLT_UNDERFLOW:
            reportTrap("an x87 underflow");
        case 0xC00002B4:  // STATUS_FLOAT_MULTIPLE_FAULTS
        case 0xC00002B5:  // STATUS_FLOAT_MULTIPLE_TRAPS
            reportTrap("an SSE exception");
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void catchTraps() { AddVectoredExceptionHandler(1, floatingPointTrap); }

bool isLoaded(const std::string& name) {
    return GetModuleHandleA(moduleFileName(name).c_str()) != nullptr;
}

DWORD WINAPI threadMain(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

// A thread as the system starts it: on Windows its x87 computes at 53 bits.
void runOnNewThread(const std::function<void()>& body) {
    HANDLE thread =
        CreateThread(nullptr, 0, threadMain, const_cast<std::function<void()>*>(&body), 0, nullptr);
    if (thread == nullptr) throw std::runtime_error("CreateThread failed");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
void catchTraps() {
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = [](int, siginfo_t* info, void*) {
        switch (info->si_code) {
            case FPE_FLTDIV:
                reportTrap("SIGFPE, a division by zero,");
            case FPE_FLTOVF:
                reportTrap("SIGFPE, an overflow,");
            case FPE_FLTINV:
                reportTrap("SIGFPE, an invalid operation,");
            default:
                reportTrap("SIGFPE");
        }
    };
    sigaction(SIGFPE, &action, nullptr);
}

bool isLoaded(const std::string& name) {
    void* handle = dlopen(modulePath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

void runOnNewThread(const std::function<void()>& body) { std::thread(body).join(); }
#endif

// One run of a library in one environment and placement: its calls, what they left behind,
// and the outputs to compare.
class Session {
public:
    Session(const char* module, const Environment& environment, const Placement& placement)
        : module_(module), environment_(environment), placement_(placement) {}

    // One step of the host, a call or a few into the library, with the environment in force
    // if the placement covers the phase; the default one is in force between steps.
    template <class Step>
    void call(Phase phase, const char* what, Step step) {
        call(phase, what, 0, step);
    }
    // The same where the host's own arithmetic in the step may raise the MXCSR flags
    // `hostFlags`.
    template <class Step>
    void call(Phase phase, const char* what, uint32_t hostFlags, Step step) {
        const bool inForce = (placement_.phases & phase) != 0;
        std::snprintf(trapContext, sizeof trapContext, "%s: %s, caller environment \"%s\" %s",
                      module_, what, environment_.name, placement_.name);
        (inForce ? environment_.state : DefaultState).install();
        // As the registers hold it: the x87 control word's reserved bit 6 always reads 1.
        const CallerState state = CallerState::current();
        step();
        // An exception left pending would fire here.
        __asm__ volatile("fwait" : : : "memory");
        const CallerState after = CallerState::current();
        DefaultState.install();
        std::snprintf(trapContext, sizeof trapContext, "the test, after %s: %s", module_, what);
        CallerState kept = after;
        if ((state.mxcsr & hostFlags) == 0) kept.mxcsr &= ~hostFlags;
        if (!(kept == state)) {
            faults.push_back(std::string(what) + " left " + after.describe() + " instead of " +
                             state.describe());
        }
    }

    void record(const float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) bits.push_back(bitsOf(samples[i]));
    }

    std::vector<std::string> faults;
    std::vector<uint32_t> bits;

private:
    const char* module_;
    const Environment& environment_;
    const Placement& placement_;
};

constexpr int32_t Block = 256;
constexpr uint32_t HostInexact = 0x20;

// Reproducible values in [low, high), from integers: the same on every build.
class Draw {
public:
    explicit Draw(uint32_t seed) : state_(seed) {}
    float operator()(float low, float high) {
        state_ = state_ * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state_ >> 8) * 0x1p-24f;
    }

private:
    uint32_t state_;
};

// What the scripts play, computed once in the default environment.
struct Inputs {
    std::vector<float> signal, drive, limit;   // soft_distortion
    std::vector<std::vector<float>> settings;  // band_equalizer's fifteen controls per block
    std::vector<float> noise;
    std::string wavePath;
};

const Inputs& inputs() {
    static const Inputs made = [] {
        DefaultState.install();
        Inputs in;
        Draw draw(2024);
        // Every point of the curve's table, then points between them.
        for (int32_t k = 0; k < 8 * Block; ++k) {
            const bool points = k < 4 * Block;
            in.signal.push_back(points ? static_cast<float>(k - 512) / 512.0f : draw(-1.3f, 1.3f));
            in.drive.push_back(points ? 1.0f : draw(-1.2f, 1.2f));
            in.limit.push_back(points ? 1.0f : draw(-1.2f, 1.2f));
        }
        for (int32_t block = 0; block < 6; ++block) {
            std::vector<float> controls;
            for (int32_t band = 0; band < 5; ++band) {
                controls.push_back(draw(0.05f, 1.0f));  // cut
                controls.push_back(draw(0.0f, 1.0f));   // slope or bandwidth
                controls.push_back(draw(-2.4f, 2.4f));  // gain
            }
            in.settings.push_back(controls);
        }
        for (int32_t i = 0; i < Block; ++i) in.noise.push_back(draw(-0.5f, 0.5f));
        // The player's file at another rate than the host's, so that their ratio rounds.
        std::vector<int16_t> samples;
        for (int32_t k = 0; k < 2 * 3000; ++k) {
            samples.push_back(static_cast<int16_t>((k * 7919) % 60001 - 30000));
        }
        WaveFormat format;
        format.rate = 48000;
        in.wavePath = temporaryPath("caller_environment.wav");
        RiffBuilder builder;
        builder.fmt(format).data16(samples);
        if (!builder.write(in.wavePath)) in.wavePath.clear();
        return in;
    }();
    return made;
}

HostOptions blockOptions() {
    HostOptions options;
    options.blockSize = Block;
    options.recordCalls = false;
    return options;
}

void describeModule(Session& s, const ModuleLibrary& library) {
    ModuleProperties properties{};
    s.call(Create, "getModuleProperties", [&] { library.getModuleProperties()(0, &properties); });
}

void playDistortion(Session& s, const ModuleLibrary& library) {
    constexpr int32_t SignalIn = 0, SignalOut = 3;
    const Inputs& in = inputs();
    describeModule(s, library);
    std::unique_ptr<ModuleFrameHost> host;
    s.call(Create, "makeModule",
           [&] { host = std::make_unique<ModuleFrameHost>(library, blockOptions()); });
    s.call(Open, "Open", [&] { host->open(); });
    for (int32_t pin = SignalIn; pin < SignalOut; ++pin) {
        s.call(Play, "a status event", [&] { host->sendStatus(pin, PinStatus::Streaming); });
    }
    // The last block is the settling one, after which the module sleeps.
    for (int32_t block = 0; block < 9; ++block) {
        const int32_t from = (block % 8) * Block;
        std::copy_n(&in.signal[from], Block, host->block(SignalIn));
        std::copy_n(&in.drive[from], Block, host->block(1));
        std::copy_n(&in.limit[from], Block, host->block(2));
        if (block == 8) {
            for (int32_t pin = SignalIn; pin < SignalOut; ++pin) {
                s.call(Play, "a status event", [&] { host->sendStatus(pin, PinStatus::Static); });
            }
        }
        s.call(Play, "process", [&] { host->process(0, Block); });
        s.record(host->block(SignalOut), Block);
    }
    s.call(Close, "Close", [&] { host->close(); });
}

void playEqualizer(Session& s, const ModuleLibrary& library) {
    constexpr int32_t Input = 0, Output = 16;
    const Inputs& in = inputs();
    std::unique_ptr<EventFrameHost> host;
    s.call(Create, "main",
           [&] { host = std::make_unique<EventFrameHost>(library, blockOptions()); });
    // The host core divides the pins' defaults by ten itself as it lists them.
    s.call(Open, "Open", HostInexact, [&] { host->open(); });
    auto play = [&](const std::vector<float>& controls, bool recorded) {
        for (int32_t pin = 1; pin < Output; ++pin) host->fill(pin, controls[pin - 1]);
        // The controls are read again where a stretch starts.
        const std::vector<TimedStatus> events = {{0, 3, PinStatus::Changed},
                                                 {100, 7, PinStatus::Changed}};
        s.call(Play, "events and process", [&] { host->run(Block, events); });
        if (recorded) s.record(host->block(Output), Block);
    };
    std::copy(in.noise.begin(), in.noise.end(), host->block(Input));
    for (const std::vector<float>& controls : in.settings) play(controls, true);
    // Cuts past half the sample rate, boosted: sin w vanishes in the peaks' designs.
    std::vector<float> halfRate;
    for (int32_t band = 0; band < 5; ++band) halfRate.insert(halfRate.end(), {1.2f, 0.5f, 1.8f});
    play(halfRate, true);
    play(halfRate, true);
    // Values no control should have, and an infinite sample: the bits mean nothing, but the
    // calls must neither trap nor leave a trace.
    const float inf = std::numeric_limits<float>::infinity();
    for (float value : {inf, -inf, 1e30f, -1e30f}) play(std::vector<float>(15, value), false);
    host->block(Input)[17] = inf;
    play(in.settings[0], false);
    s.call(Close, "Close", [&] { host->close(); });
}

void playWave(Session& s, const ModuleLibrary& library) {
    constexpr int32_t Gate = 0, WaveFileIn = 2, StartAdj = 4, EndAdj = 5, Pitch = 6, Direction = 7,
                      OutputL = 12, PlayLength = 15;
    describeModule(s, library);
    std::unique_ptr<ModuleFrameHost> host;
    s.call(Create, "makeModule",
           [&] { host = std::make_unique<ModuleFrameHost>(library, blockOptions()); });
    s.call(Open, "Open", [&] { host->open(); });
    host->setText(WaveFileIn, inputs().wavePath);
    s.call(Play, "a file", [&] { host->sendStatus(WaveFileIn, PinStatus::Changed); });
    host->fill(Gate, 1.0f);
    for (int32_t pin : {Gate, Pitch}) {
        s.call(Play, "a status event", [&] { host->sendStatus(pin, PinStatus::Streaming); });
    }
    auto play = [&] {
        s.call(Play, "process", [&] { host->process(0, Block); });
        for (int32_t output = OutputL; output <= PlayLength; ++output) {
            s.record(host->block(output), Block);
        }
    };
    // Every entry of the pitch table, four points in each segment, the file repeating.
    for (int32_t block = 0; block < 8; ++block) {
        for (int32_t i = 0; i < Block; ++i) {
            host->block(Pitch)[i] = static_cast<float>(block * Block + i) / 1024.0f - 1.0f;
        }
        play();
    }
    // A steady pitch backwards, then within a narrower range.
    host->fill(Pitch, 0.55f);
    host->setChoice(Direction, 1);
    s.call(Play, "a status event", [&] { host->sendStatus(Direction, PinStatus::Changed); });
    play();
    play();
    host->fill(StartAdj, 0.13f);
    host->fill(EndAdj, 0.71f);
    play();
    s.call(Close, "Close", [&] { host->close(); });
}

struct ModuleScript {
    const char* name;
    void (*play)(Session&, const ModuleLibrary&);
};

void PrintTo(const ModuleScript& script, std::ostream* out) { *out << script.name; }

// Loads the library afresh, plays the script, unloads it.
Session perform(const ModuleScript& script, const Environment& environment,
                const Placement& placement) {
    Session s(script.name, environment, placement);
    auto body = [&] {
        try {
            if (isLoaded(script.name)) {
                s.faults.push_back("the library was loaded before the run");
                return;
            }
            std::unique_ptr<ModuleLibrary> library;
            std::string error;
            s.call(Load, "loading the library",
                   [&] { library = ModuleLibrary::open(modulePath(script.name), error); });
            if (library == nullptr) {
                s.faults.push_back("cannot load: " + error);
                return;
            }
            script.play(s, *library);
            s.call(Unload, "unloading the library", [&] { library.reset(); });
            if (isLoaded(script.name)) s.faults.push_back("the library stayed loaded");
        } catch (const std::exception& e) {
            s.faults.push_back(std::string("the host refused: ") + e.what());
        }
    };
    if (placement.newThread) {
        runOnNewThread(body);
    } else {
        body();
    }
    return s;
}

std::string listed(const std::vector<std::string>& faults) {
    std::ostringstream text;
    for (const std::string& fault : faults) text << "\n  " << fault;
    return text.str();
}

// Where two runs' outputs first differ, or nothing.
std::string firstDifference(const std::vector<uint32_t>& bits, const std::vector<uint32_t>& to) {
    if (bits.size() != to.size()) {
        return std::to_string(bits.size()) + " outputs instead of " + std::to_string(to.size());
    }
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != to[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "output %zu is 0x%08X instead of 0x%08X", i,
                          static_cast<unsigned>(bits[i]), static_cast<unsigned>(to[i]));
            return text;
        }
    }
    return "";
}

class CallerEnvironmentTest : public ::testing::TestWithParam<ModuleScript> {
protected:
    void SetUp() override {
        catchTraps();
        ASSERT_FALSE(inputs().wavePath.empty());
    }
};

TEST_P(CallerEnvironmentTest, NoTrapNoTraceAndTheDefaultBits) {
    const ModuleScript& script = GetParam();
    const Environment defaultEnvironment = {"default", DefaultState};
    const Session reference = perform(script, defaultEnvironment, Placements[0]);
    ASSERT_TRUE(reference.faults.empty()) << listed(reference.faults);
    // Enough different outputs that a run playing silence or a constant cannot pass.
    std::vector<uint32_t> values = reference.bits;
    std::sort(values.begin(), values.end());
    ASSERT_GT(std::unique(values.begin(), values.end()) - values.begin(), 1000);

    for (const Environment& environment : callerEnvironments()) {
        for (const Placement& placement : Placements) {
            const Session run = perform(script, environment, placement);
            EXPECT_TRUE(run.faults.empty())
                << environment.name << ", " << placement.name << ":" << listed(run.faults);
            const std::string difference = firstDifference(run.bits, reference.bits);
            EXPECT_TRUE(difference.empty())
                << environment.name << ", " << placement.name << ": " << difference;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, CallerEnvironmentTest,
                         ::testing::Values(ModuleScript{"soft_distortion", playDistortion},
                                           ModuleScript{"band_equalizer", playEqualizer},
                                           ModuleScript{"wave_player", playWave}),
                         [](const ::testing::TestParamInfo<ModuleScript>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

}  // namespace audio_modules

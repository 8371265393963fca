#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "AllocationCounter.h"
#include "Commands.h"
#include "Errors.h"
#include "FpEnvironment.h"
#include "FrameConformance.h"
#include "ModuleLookup.h"
#include "PinSettings.h"
#include "System.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

constexpr int32_t Guard = 32;
constexpr uint32_t GuardBits = 0x7FA5A5A5;  // a NaN with a payload no arithmetic produces
constexpr int Steps = 400;

float guardValue() {
    float value;
    std::memcpy(&value, &GuardBits, sizeof value);
    return value;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Outcome {
    bool passed = true;
    std::string detail;

    void fail(const std::string& why) {
        if (passed) detail = why;
        passed = false;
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

enum class Inputs { Finite, Extreme };

struct Context {
    const ModuleLibrary& library;
    std::string fixture;  // a WAV file for file pins
    unsigned seed;
    int rate;
    int32_t blockSize;
};

std::string callName(int32_t start, int32_t count) {
    return "process(" + std::to_string(start) + ", " + std::to_string(count) + ")";
}

// One opened instance whose audio pins point into blocks with guard samples on both sides.
class Session {
public:
    Session(const Context& context, Outcome& outcome, Watch watch, Inputs inputs = Inputs::Finite,
            bool withCallback = true)
        : outcome_(outcome),
          watch_(watch),
          inputs_(inputs),
          random_(context.seed),
          blockSize_(context.blockSize) {
        HostOptions options;
        options.sampleRate = static_cast<float>(context.rate);
        options.blockSize = blockSize_;
        options.honourSleep = false;
        options.withCallback = withCallback;
        module_ = createInstance(context.library, options);
        if (module_ == nullptr) throw Failure(context.library.path() + " creates no instance");
        call("Open", [&] { module_->open(); });
        const std::vector<HostPin>& pins = module_->pins();
        buffers_.resize(pins.size());
        for (size_t i = 0; i < pins.size(); ++i) {
            const HostPin& pin = pins[i];
            if (pin.kind != PinKind::Audio) continue;
            (pin.direction == PinDirection::In ? ins_ : outs_).push_back(static_cast<int32_t>(i));
            if (pin.variable == nullptr) continue;
            buffers_[i].assign(Guard + blockSize_ + Guard, guardValue());
            *static_cast<float**>(pin.variable) = buffers_[i].data() + Guard;
        }
        for (size_t i = 0; i < pins.size(); ++i) {
            if (pins[i].direction == PinDirection::In && (pins[i].flags & PinFlagFileName) != 0) {
                module_->setText(static_cast<int32_t>(i), context.fixture);
                event(static_cast<int32_t>(i), PinStatus::Changed);
            }
        }
    }
    ~Session() {
        if (module_ != nullptr) close();
    }

    ModuleInstance& module() { return *module_; }
    int32_t blockSize() const { return blockSize_; }
    const std::vector<int32_t>& outputs() const { return outs_; }

    intptr_t close() {
        intptr_t result = 0;
        call("Close", [&] { result = module_->close(); });
        module_.reset();
        return result;
    }

    void event(int32_t pin, PinStatus status) {
        call("event on pin " + std::to_string(pin), [&] { module_->sendStatus(pin, status); });
    }

    void process(int32_t start, int32_t count) {
        for (int32_t pin : ins_) {
            float* samples = block(pin);
            for (int32_t i = 0; i < blockSize_; ++i) samples[i] = nextInput();
        }
        for (int32_t pin : outs_) std::fill(block(pin), block(pin) + blockSize_, guardValue());
        if ((watch_ & WatchGuards)) before_ = buffers_;  // reuses before_'s blocks
        const std::string name = callName(start, count);
        call(name, [&] {
            if ((watch_ & WatchAllocations)) allocation_counter::start();
            module_->process(start, count);
            const long allocations = allocation_counter::stop();
            if ((watch_ & WatchAllocations) && allocations > 0) {
                outcome_.fail(std::to_string(allocations) + " heap allocation" +
                              (allocations == 1 ? "" : "s") + " in " + name);
            }
        });
        if ((watch_ & WatchGuards)) checkGuards(start, count, name);
        if ((watch_ & WatchFinite)) checkFinite(start, count, name);
    }

    // The outputs of the last process call, inside its stretch.
    std::vector<float> produced(int32_t start, int32_t count) {
        std::vector<float> values;
        for (int32_t pin : outs_)
            values.insert(values.end(), block(pin) + start, block(pin) + start + count);
        return values;
    }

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
    float* block(int32_t pin) {
        return buffers_[pin].empty() ? module_->block(pin) : buffers_[pin].data() + Guard;
    }

    float nextInput() {
        std::uniform_real_distribution<float> finite(-1.0f, 1.0f);
        if (inputs_ == Inputs::Finite) return finite(random_);
        const float extremes[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min(),
                                  -1e-40f,
                                  1e30f,
                                  -std::numeric_limits<float>::max()};
        const size_t pick = random_() % (2 * std::size(extremes));
        return pick < std::size(extremes) ? extremes[pick] : finite(random_);
    }

    // Against before_: the blocks as they were before the call.
    void checkGuards(int32_t start, int32_t count, const std::string& name) {
        const std::vector<HostPin>& pins = module_->pins();
        for (size_t pin = 0; pin < buffers_.size(); ++pin) {
            const bool output = pins[pin].direction == PinDirection::Out;
            for (size_t i = 0; i < buffers_[pin].size(); ++i) {
                const int32_t position = static_cast<int32_t>(i) - Guard;
                const bool inside =
                    output && position >= start && position < start + std::max(count, 0);
                if (inside || sameBits(buffers_[pin][i], before_[pin][i])) continue;
                outcome_.fail(name + " wrote sample " + std::to_string(position) + " of " +
                              (output ? "output" : "input") + " \"" + pins[pin].name + "\"");
                return;
            }
        }
    }

    void checkFinite(int32_t start, int32_t count, const std::string& name) {
        for (int32_t pin : outs_) {
            for (int32_t i = start; i < start + count; ++i) {
                if (std::isfinite(block(pin)[i])) continue;
                outcome_.fail(name + " gave " + std::to_string(block(pin)[i]) + " at sample " +
                              std::to_string(i) + " of \"" + module_->pins()[pin].name + "\"");
                return;
            }
        }
    }

    Outcome& outcome_;
    Watch watch_;
    Inputs inputs_;
    std::mt19937 random_;
    int32_t blockSize_;
    std::unique_ptr<ModuleInstance> module_;
    std::vector<std::vector<float>> buffers_;
    std::vector<std::vector<float>> before_;  // buffers_ before the last call, for WatchGuards
    std::vector<int32_t> ins_;
    std::vector<int32_t> outs_;
};

// Process counts of every kind: none, one, two, odd, prime and the whole block.
std::vector<int32_t> countsFor(int32_t blockSize) {
    std::vector<int32_t> counts;
    for (int32_t count : {0, 1, 2, 7, 31, 127}) {
        if (count < blockSize) counts.push_back(count);
    }
    counts.push_back(blockSize);
    return counts;
}

// Random events and process calls of every size at random offsets, the same for every
// session; sessions run in lockstep and, when there are two, must produce the same output.
void randomRun(std::mt19937& random, const std::vector<Session*>& sessions, Outcome& outcome,
               int steps = Steps) {
    const std::vector<HostPin>& pins = sessions[0]->module().pins();
    const int32_t blockSize = sessions[0]->blockSize();
    const std::vector<int32_t> counts = countsFor(blockSize);
    std::vector<int32_t> inputs;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].direction == PinDirection::In) inputs.push_back(static_cast<int32_t>(i));
    }
    for (int step = 0; step < steps; ++step) {
        if (random() % 4 == 0 && !inputs.empty()) {
            const int32_t pin = inputs[random() % inputs.size()];
            const PinStatus status = static_cast<PinStatus>(random() % 3);
            const size_t choices = choicesOf(pins[pin]).size();
            const int16_t choice = static_cast<int16_t>(choices > 0 ? random() % choices : 0);
            for (Session* session : sessions) {
                if (pins[pin].kind == PinKind::Choice) {
                    session->module().setChoice(pin, choice);
                }
                session->event(pin, status);
            }
            continue;
        }
        const int32_t count =
            random() % 5 == 0 ? 1 + random() % blockSize : counts[random() % counts.size()];
        const int32_t start = random() % (blockSize - count + 1);
        for (Session* session : sessions) session->process(start, count);
        for (size_t s = 1; s < sessions.size(); ++s) {
            const std::vector<float> first = sessions[0]->produced(start, count);
            const std::vector<float> other = sessions[s]->produced(start, count);
            for (size_t i = 0; i < first.size(); ++i) {
                if (!sameBits(first[i], other[i]) &&
                    !(std::isnan(first[i]) && std::isnan(other[i]))) {
                    outcome.fail("the instances differ in " + callName(start, count) + ": " +
                                 std::to_string(first[i]) + " and " + std::to_string(other[i]));
                    return;
                }
            }
        }
    }
}

// Every other check drives the module through its record, which a null entry rules out.
Outcome checkRecordEntries(const Context& context) {
    Outcome outcome;
    try {
        if (createInstance(context.library, HostOptions{}) == nullptr) {
            outcome.fail(context.library.path() + " creates no instance");
        }
    } catch (const NullEntryError& error) {
        outcome.fail(error.what());
    }
    return outcome;
}

Outcome checkIdentification(const Context& context) {
    Outcome outcome;
    for (const std::string& problem : recordProblems(context.library)) outcome.fail(problem);
    return outcome;
}

// GetPinProperties past the last pin must answer 0 and leave the record as it was.
bool listingEndsCleanly(ModuleInstance& module) {
    constexpr int32_t MaxListedPins = 4096;
    const size_t size = module.pinRecordSize();
    std::vector<uint8_t> entry(size, 0);
    int32_t end = 0;
    while (end < MaxListedPins &&
           module.dispatch(InstanceOpcode::GetPinProperties, end, 0, entry.data()) != 0) {
        std::fill(entry.begin(), entry.end(), 0);
        ++end;
    }
    std::vector<uint8_t> past(size, 0x5A);
    const std::vector<uint8_t> before = past;
    return module.dispatch(InstanceOpcode::GetPinProperties, end, 0, past.data()) == 0 &&
           past == before;
}

Outcome checkPinList(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    if (pins.empty()) outcome.fail("the module lists no pins");
    if (session.outputs().empty()) outcome.fail("the module has no audio output");
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        const std::string where = "pin " + std::to_string(i) + " \"" + pin.name + "\"";
        if (pin.name.empty()) outcome.fail("pin " + std::to_string(i) + " has no name");
        if (pin.direction != PinDirection::In && pin.direction != PinDirection::Out) {
            outcome.fail(where + " has direction " +
                         std::to_string(static_cast<int>(pin.direction)));
        }
        switch (pin.kind) {
            case PinKind::Audio: {
                char* end = nullptr;
                std::strtod(pin.defaultValue.c_str(), &end);
                if (!pin.defaultValue.empty() && *end != '\0') {
                    outcome.fail(where + " has the default \"" + pin.defaultValue +
                                 "\", not volts");
                }
                break;
            }
            case PinKind::Choice: {
                const size_t choices = choicesOf(pin).size();
                const long chosen = std::strtol(pin.defaultValue.c_str(), nullptr, 10);
                if (choices == 0) outcome.fail(where + " lists no choices");
                if (chosen < 0 || static_cast<size_t>(chosen) >= choices) {
                    outcome.fail(where + " defaults to choice \"" + pin.defaultValue + "\" of " +
                                 std::to_string(choices));
                }
                break;
            }
            case PinKind::Text:
                if ((pin.flags & PinFlagFileName) != 0 && pin.metadata.empty()) {
                    outcome.fail(where + " names a file but gives no extension");
                }
                break;
            default:
                outcome.fail(where + " has datatype " + std::to_string(pin.datatype) +
                             ", which no host here understands");
        }
    }
    if (!listingEndsCleanly(session.module())) {
        outcome.fail("GetPinProperties past the last pin wrote the record or did not answer 0");
    }
    return outcome;
}

Outcome checkNullCallback(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing, Inputs::Finite, false);
    for (int32_t count : countsFor(context.blockSize)) session.process(0, count);
    if (const intptr_t closed = session.close(); closed != 1) {
        outcome.fail("Close answered " + std::to_string(closed) + ", not 1");
    }
    return outcome;
}

Outcome checkManyInstances(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 48; ++i) {
        sessions.push_back(std::make_unique<Session>(context, outcome, WatchNothing));
        sessions.back()->process(0, context.blockSize);
    }
    std::shuffle(sessions.begin(), sessions.end(), random);
    for (auto& session : sessions) {
        if (const intptr_t closed = session->close(); closed != 1) {
            outcome.fail("Close answered " + std::to_string(closed) + ", not 1");
        }
    }
    for (int cycle = 0; cycle < 100; ++cycle) {
        Session session(context, outcome, WatchNothing);
        session.process(0, 64);
    }
    HostOptions options;
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<ModuleInstance> unopened = createInstance(context.library, options);
        if (unopened == nullptr) throw Failure("no instance in cycle " + std::to_string(i));
        unopened->close();
    }
    return outcome;
}

Outcome checkBlockSizes(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchNothing);
    for (int32_t count : countsFor(context.blockSize)) {
        for (int repeat = 0; repeat < 8; ++repeat) {
            session.process(random() % (context.blockSize - count + 1), count);
        }
    }
    return outcome;
}

Outcome checkEvents(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchNothing);
    session.module().clearCalls();
    randomRun(random, {&session}, outcome);
    const std::vector<HostPin>& pins = session.module().pins();
    for (const HostCall& call : session.module().calls()) {
        if (call.opcode != static_cast<int32_t>(HostOpcode::SendPinStatus)) continue;
        const bool pinOk = call.index >= 0 && call.index < static_cast<int32_t>(pins.size()) &&
                           pins[call.index].direction == PinDirection::Out;
        if (!pinOk || call.value < 0 || call.value > 2) {
            outcome.fail("the module sent status " + std::to_string(call.value) + " for pin " +
                         std::to_string(call.index) + ", which is not one of its outputs");
            break;
        }
    }
    return outcome;
}

Outcome checkExtremeInputs(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchNothing, Inputs::Extreme);
    randomRun(random, {&session}, outcome);
    return outcome;
}

Outcome checkGuards(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchGuards);
    for (int32_t count : countsFor(context.blockSize)) {
        session.process(0, count);
        session.process(context.blockSize - count, count);
    }
    randomRun(random, {&session}, outcome);
    return outcome;
}

// A random run of one instance, with `watch` on every call.
Outcome checkRandomRun(const Context& context, Watch watch) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, watch);
    randomRun(random, {&session}, outcome);
    return outcome;
}

Outcome checkFinite(const Context& context) { return checkRandomRun(context, WatchFinite); }

Outcome checkAllocations(const Context& context) {
    allocation_counter::watch(context.library);
    return checkRandomRun(context, WatchAllocations);
}

// Also with the caller in another rounding mode, so that a module which restores a word it
// saved earlier, rather than the caller's, is caught; with every exception flag raised, so
// that one which clears them is; and on a thread the system starts, whose state is its own
// (on Windows the x87 computes there at double precision).
Outcome checkEnvironment(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    const FpEnvironment original = FpEnvironment::current();
    {
        Session session(context, outcome, WatchEnvironment);
        randomRun(random, {&session}, outcome, Steps / 4);
        std::fesetround(FE_UPWARD);
        randomRun(random, {&session}, outcome, Steps / 4);
        std::fesetround(FE_TONEAREST);
        _mm_setcsr(_mm_getcsr() | FpEnvironment::MxcsrFlags);
        randomRun(random, {&session}, outcome, Steps / 4);
        os::runOnNewThread([&] { randomRun(random, {&session}, outcome, Steps / 4); });
    }
    original.install();
    return outcome;
}

Outcome checkDeterminism(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session first(context, outcome, WatchNothing);
    Session second(context, outcome, WatchNothing);
    randomRun(random, {&first, &second}, outcome);
    return outcome;
}

struct Check {
    const char* name;  // for --only and --skip
    const char* title;
    Outcome (*run)(const Context&);
};

// Runs a check in a child process, so that a crash is reported as that check's failure, and
// one that does not finish within `timeout` seconds as hung. `childArguments` lead a new
// process of modhost to the same check (runCheckInChild).
Outcome isolated(const std::function<Outcome()>& check,
                 const std::vector<std::string>& childArguments, double timeout) {
    const os::ChildEnd end = os::runInChild(
        [&](std::string& report) {
            Outcome outcome;
            try {
                outcome = check();
            } catch (const std::exception& error) {
                outcome.fail(error.what());
            }
            report = outcome.detail;
            return outcome.passed ? 0 : 1;
        },
        childArguments, timeout);
    Outcome outcome;
    switch (end.kind) {
        case os::ChildEnd::Kind::Hung: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", timeout);
            outcome.fail(std::string("hung: not finished within ") + seconds +
                         " s (--timeout); a process or event call may never return");
            break;
        }
        case os::ChildEnd::Kind::Crashed:
            outcome.fail("crashed: " + end.crash);
            break;
        case os::ChildEnd::Kind::Exited:
            if (end.exitCode != 0) {
                outcome.fail(end.report.empty() ? "the check stopped with exit code " +
                                                      std::to_string(end.exitCode)
                                                : end.report);
            }
            break;
    }
    return outcome;
}

// A private folder in the temporary directory, with a short stereo WAV file for modules with
// a file pin; removed with everything in it when the run ends.
class Fixtures {
public:
    Fixtures() : folder_(os::filePath(os::makeTemporaryFolder("modhost-validate-"))) {
        Audio audio;
        audio.rate = 44100;
        audio.channels = 2;
        for (int i = 0; i < 22050; ++i) {
            audio.samples.push_back(static_cast<float>(0.5 * std::sin(i * 0.05)));
            audio.samples.push_back(static_cast<float>(0.5 * std::cos(i * 0.031)));
        }
        writeAudioFile(wave(), audio, SampleFormat::Pcm16);
    }
    ~Fixtures() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    Fixtures(const Fixtures&) = delete;
    Fixtures& operator=(const Fixtures&) = delete;

    std::string wave() const { return os::fileName(folder_ / "fixture.wav"); }

private:
    fs::path folder_;
};

const Check RecordEntries = {"record-entries", "record entries present", checkRecordEntries};

// After the record's entries, which the others need; they run at every rate and block size.
const Check Checks[] = {
    {"identification", "identification and record fields", checkIdentification},
    {"pin-list", "pin list", checkPinList},
    {"no-callback", "lifecycle without a host callback", checkNullCallback},
    {"instances", "many instances and open/close cycles", checkManyInstances},
    {"block-sizes", "block sizes 0, 1, 2, odd, prime and full at varying offsets", checkBlockSizes},
    {"events", "pin-status events at random positions", checkEvents},
    {"extreme-inputs", "NaN, infinite, denormal and huge inputs", checkExtremeInputs},
    {"guards", "no output written outside start ... start + count", checkGuards},
    {"finite", "no NaN or infinite output for finite input", checkFinite},
    {"allocations", "no heap allocation in process calls", checkAllocations},
    {"fp-environment", "floating-point environment unchanged by every call", checkEnvironment},
    {"determinism", "deterministic output (two instances agree)", checkDeterminism},
};

const Check* findCheck(const std::string& name) {
    if (name == RecordEntries.name) return &RecordEntries;
    for (const Check& check : Checks) {
        if (name == check.name) return &check;
    }
    return nullptr;
}

bool chosen(const ValidateOptions& options, const std::string& name) {
    auto named = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    return (options.only.empty() || named(options.only)) && !named(options.skip);
}

std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += std::string("\\") + c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

struct CheckRun {
    const Check* check;
    unsigned seed;
    int rate;
    int32_t blockSize;
    Outcome outcome;
    double seconds;
    bool skipped;
};

// Prints one line per check as it ends, or, for --json, gathers them for one document.
class Report {
public:
    explicit Report(const ValidateOptions& options) : options_(options) {}

    void beginModule(const std::string& path) {
        path_ = path;
        runs_.clear();
        if (!options_.json) std::printf("validating %s (seed %u)\n", path.c_str(), options_.seed);
    }
    void beginSetting(unsigned seed, int rate, int32_t blockSize) {
        if (options_.json) return;
        std::printf("at %d Hz, blocks of %d", rate, blockSize);
        if (options_.repeat > 1) std::printf(", seed %u", seed);
        std::printf(":\n");
    }
    void add(const CheckRun& run) {
        runs_.push_back(run);
        if (options_.json) return;
        if (run.skipped) {
            std::printf("SKIP  %s: it needs a record a host can call\n", run.check->title);
        } else if (run.outcome.passed) {
            std::printf("PASS  %s\n", run.check->title);
        } else {
            std::printf("FAIL  %s: %s\n", run.check->title, run.outcome.detail.c_str());
        }
    }
    void unloadable(const std::string& why) {
        loadFailure_ = why;
        if (!options_.json) std::printf("FAIL  %s\n", why.c_str());
    }
    // The module's verdict; true when it passed.
    bool endModule() {
        size_t failed = 0, ran = 0;
        for (const CheckRun& run : runs_) {
            ran += !run.skipped;
            failed += !run.skipped && !run.outcome.passed;
        }
        const bool passed = failed == 0 && loadFailure_.empty();
        modules_.push_back({path_, passed});
        if (options_.json) {
            json_ += std::string(json_.empty() ? "" : ",\n") +
                     "    {\"module\": " + jsonText(path_) + ", \"result\": \"" +
                     (passed ? "PASS" : "FAIL") + "\", \"detail\": " + jsonText(loadFailure_) +
                     ", \"checks\": [";
            for (size_t i = 0; i < runs_.size(); ++i) {
                const CheckRun& run = runs_[i];
                char numbers[160];
                std::snprintf(numbers, sizeof numbers,
                              "\"seed\": %u, \"sample_rate\": %d, \"block_size\": %d, "
                              "\"time\": %.4f",
                              run.seed, run.rate, run.blockSize, run.seconds);
                json_ += std::string(i == 0 ? "\n" : ",\n") +
                         "      {\"name\": " + jsonText(run.check->name) +
                         ", \"title\": " + jsonText(run.check->title) + ", \"result\": \"" +
                         (run.skipped          ? "SKIP"
                          : run.outcome.passed ? "PASS"
                                               : "FAIL") +
                         "\", \"detail\": " + jsonText(run.outcome.detail) + ", " + numbers + "}";
            }
            json_ += "\n    ]}";
        } else if (passed) {
            std::printf("PASS  all %zu checks\n", ran);
        } else if (loadFailure_.empty()) {
            std::printf("FAIL  %zu of %zu checks\n", failed, ran);
        }
        loadFailure_.clear();
        return passed;
    }
    void end() {
        size_t failed = 0;
        for (const auto& [path, passed] : modules_) failed += !passed;
        if (options_.json) {
            std::printf(
                "{\"seed\": %u, \"modules\": [\n%s\n  ], \"passed\": %zu, \"failed\": %zu}\n",
                options_.seed, json_.c_str(), modules_.size() - failed, failed);
        } else if (modules_.size() > 1) {
            std::printf("%s  %zu of %zu modules passed\n", failed == 0 ? "PASS" : "FAIL",
                        modules_.size() - failed, modules_.size());
        }
    }

private:
    const ValidateOptions& options_;
    std::string path_;
    std::vector<CheckRun> runs_;
    std::string loadFailure_;  // why the module did not load
    std::vector<std::pair<std::string, bool>> modules_;
    std::string json_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every chosen check of one module; returns whether all passed.
bool validateModule(const std::string& module, const ValidateOptions& options,
                    const Fixtures& fixtures, Report& report) {
    std::unique_ptr<ModuleLibrary> library;
    try {
        library = loadModule(module);
    } catch (const Failure& error) {
        report.beginModule(module);
        report.unloadable(error.what());
        return report.endModule();
    }
    report.beginModule(library->path());
    const int firstRate = options.sampleRates.front();
    const int32_t firstBlock = options.blockSizes.front();
    auto runCheck = [&](const Check& check, unsigned seed, int rate, int32_t blockSize) {
        const Context context{*library, fixtures.wave(), seed, rate, blockSize};
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> childArguments = {"validate",
                                                         library->path(),
                                                         "--only",
                                                         check.name,
                                                         "--seed",
                                                         std::to_string(seed),
                                                         "--sample-rates",
                                                         std::to_string(rate),
                                                         "--block-sizes",
                                                         std::to_string(blockSize),
                                                         ValidateOptions::ChildOption,
                                                         fixtures.wave()};
        const Outcome outcome =
            isolated([&] { return check.run(context); }, childArguments, options.timeout);
        const CheckRun run{&check, seed, rate, blockSize, outcome, secondsSince(start), false};
        report.add(run);
        return outcome.passed;
    };
    bool callable = true;
    if (chosen(options, RecordEntries.name)) {
        callable = runCheck(RecordEntries, options.seed, firstRate, firstBlock);
    }
    for (int repeat = 0; repeat < options.repeat; ++repeat) {
        const unsigned seed = options.seed + static_cast<unsigned>(repeat);
        for (const int rate : options.sampleRates) {
            for (const int32_t blockSize : options.blockSizes) {
                report.beginSetting(seed, rate, blockSize);
                for (const Check& check : Checks) {
                    if (!chosen(options, check.name)) continue;
                    if (callable) {
                        runCheck(check, seed, rate, blockSize);
                    } else {
                        report.add({&check, seed, rate, blockSize, Outcome{}, 0.0, true});
                    }
                }
            }
        }
    }
    return report.endModule();
}

// The child's side of isolated() where the system starts a new process: one check of one
// module, its detail on standard output, its verdict as the exit code.
int runCheckInChild(const ValidateOptions& options) {
    os::prepareChild();
    const Check* check = options.only.size() == 1 ? findCheck(options.only[0]) : nullptr;
    if (check == nullptr || options.modules.size() != 1) {
        throw UsageError(std::string(ValidateOptions::ChildOption) +
                         " runs one check of one module");
    }
    Outcome outcome;
    try {
        const std::unique_ptr<ModuleLibrary> library = loadModule(options.modules[0]);
        const Context context{*library, options.childFixture, options.seed,
                              options.sampleRates.front(), options.blockSizes.front()};
        outcome = check->run(context);
    } catch (const std::exception& error) {
        outcome.fail(error.what());
    }
    std::fwrite(outcome.detail.data(), 1, outcome.detail.size(), stdout);
    std::fflush(stdout);
    return outcome.passed ? 0 : 1;
}

}  // namespace

int runValidate(const ValidateOptions& options) {
    if (!options.childFixture.empty()) return runCheckInChild(options);
    if (options.list) {
        std::printf("%-16s %s\n", RecordEntries.name, RecordEntries.title);
        for (const Check& check : Checks) std::printf("%-16s %s\n", check.name, check.title);
        return 0;
    }
    if (options.modules.empty()) throw UsageError("no module given; --list shows the checks");
    for (const std::vector<std::string>* names : {&options.only, &options.skip}) {
        for (const std::string& name : *names) {
            if (findCheck(name) == nullptr) {
                throw UsageError("no check is named \"" + name + "\"; --list shows their names");
            }
        }
    }
    const bool any = chosen(options, RecordEntries.name) ||
                     std::any_of(std::begin(Checks), std::end(Checks),
                                 [&](const Check& check) { return chosen(options, check.name); });
    if (!any) throw UsageError("--only and --skip leave no check to run");
    if (options.sampleRates.empty() || options.blockSizes.empty()) {
        throw UsageError("--sample-rates and --block-sizes need at least one value each");
    }
    const Fixtures fixtures;
    Report report(options);
    bool passed = true;
    for (const std::string& module : options.modules) {
        passed = validateModule(module, options, fixtures, report) && passed;
    }
    report.end();
    return passed ? 0 : 2;
}

}  // namespace audio_modules

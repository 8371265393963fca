// What a module does over time: its Sleep, its output statuses, its process function, what
// one instance leaves to the next, subnormal output and the way back from non-finite input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>

#include "Checks.h"
#include "EventFrameHost.h"
#include "ModuleFrameHost.h"
#include "PinRoles.h"
#include "Session.h"

namespace audio_modules {

namespace {

std::string quotedName(const std::vector<HostPin>& pins, int32_t pin) {
    return "\"" + pins.at(pin).name + "\"";
}

std::string sampleText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

bool sameSample(float a, float b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

int32_t blocksFor(const Context& context, double seconds, int32_t atLeast) {
    const double blocks = std::ceil(seconds * context.rate / context.blockSize);
    return std::max(atLeast, static_cast<int32_t>(blocks));
}

// The host's side of the audio inputs of one or more sessions run in lockstep: each input
// streams noise in [-1, 1) or holds a value, and each change of that is announced with a
// pin-status event before the block that brings it.
class Scene {
public:
    Scene(const std::vector<Session*>& sessions, unsigned seed)
        : sessions_(sessions), random_(seed ^ 0x5CE4E5u) {
        const std::vector<HostPin>& pins = sessions_[0]->module().pins();
        for (const int32_t pin : sessions_[0]->inputs()) {
            const float value = std::strtof(pins[pin].defaultValue.c_str(), nullptr) / 10.0f;
            inputs_.push_back({pin, isSignalPin(pins[pin]), value, value, false, true});
        }
    }

    // Signal inputs streaming or held at 0, controls at their defaults.
    void signals(bool streaming) {
        const std::vector<HostPin>& pins = sessions_[0]->module().pins();
        for (Input& input : inputs_) {
            input.streaming = streaming && input.signal;
            input.value = input.signal
                              ? 0.0f
                              : std::strtof(pins[input.pin].defaultValue.c_str(), nullptr) / 10.0f;
        }
    }
    void streamAll() {
        for (Input& input : inputs_) input.streaming = true;
    }
    // Every input held at a value of its own in [low, 1).
    void holdRandom(float low = -1.0f) {
        std::uniform_real_distribution<float> values(low, 1.0f);
        for (Input& input : inputs_) {
            input.streaming = false;
            input.value = values(random_);
        }
    }
    // Each input streaming, or held at a new value or the old one, by chance.
    void shuffle() {
        for (Input& input : inputs_) {
            const unsigned pick = random_() % 3;
            input.streaming = pick == 0;
            if (pick == 1) input.value = noise_(random_);
        }
    }
    // Every input's samples are `value` for the next block only (as if streaming).
    void burst(float value) { burst_ = value; }

    // Writes the next block of every input into every session, then tells each session of
    // what changed: Streaming, Changed for a new held value, Static otherwise.
    void next() {
        const int32_t size = sessions_[0]->blockSize();
        for (Input& input : inputs_) {
            float* first = sessions_[0]->module().block(input.pin);
            for (int32_t i = 0; i < size; ++i) {
                first[i] = burst_ ? *burst_ : input.streaming ? noise_(random_) : input.value;
            }
            for (size_t s = 1; s < sessions_.size(); ++s) {
                std::copy(first, first + size, sessions_[s]->module().block(input.pin));
            }
            const bool changed =
                !input.streaming && (input.fresh || input.value != input.announced);
            if (input.streaming == input.wasStreaming && !changed) continue;
            const PinStatus status = input.streaming ? PinStatus::Streaming
                                     : changed       ? PinStatus::Changed
                                                     : PinStatus::Static;
            for (Session* session : sessions_) session->event(input.pin, status);
            input.announced = input.value;
            input.wasStreaming = input.streaming;
            input.fresh = false;
        }
        burst_.reset();
    }

    bool anyStreaming() const {
        return std::any_of(inputs_.begin(), inputs_.end(),
                           [](const Input& input) { return input.streaming; });
    }
    // "while "Signal In", "Level" stream", or that every input holds.
    std::string state() const {
        const std::vector<HostPin>& pins = sessions_[0]->module().pins();
        std::string names;
        size_t count = 0;
        for (const Input& input : inputs_) {
            if (!input.streaming) continue;
            names += (names.empty() ? "" : ", ") + quotedName(pins, input.pin);
            ++count;
        }
        if (count == 0) return "with every input held";
        return "while " + names + (count == 1 ? " streams" : " stream");
    }

private:
    struct Input {
        int32_t pin;
        bool signal;
        float value;      // while held
        float announced;  // the value the last event stood for
        bool streaming;
        bool fresh;  // not announced yet
        bool wasStreaming = false;
    };

    std::vector<Session*> sessions_;
    std::mt19937 random_;
    std::uniform_real_distribution<float> noise_{-1.0f, 1.0f};
    std::vector<Input> inputs_;
    std::optional<float> burst_;
};

// The host keeps a sleeping module's outputs at their last samples and calls it again at its
// next event. One instance is left asleep so; another, called all along, must give exactly
// those held samples for as long as the first sleeps, and the same samples as the first once
// it is awake again. The promise is read as the wave player keeps it, for the signal outputs
// (all outputs of a module that has none): a control output may move on, as its "File Pos"
// readout does while it plays on silently outside its file, and a host that stops calling
// freezes it.
Outcome checkSleep(const Context& context) {
    Outcome outcome;
    if (context.library.frame() != ModuleFrame::Module) return outcome;  // no Sleep in that frame
    Session sleeper(context, outcome, WatchNothing, Inputs::Held, true, true);
    Session awake(context, outcome, WatchNothing, Inputs::Held);
    Scene scene({&sleeper, &awake}, context.seed);
    const std::vector<HostPin>& pins = awake.module().pins();
    const std::vector<int32_t>& outs = awake.outputs();
    const int32_t size = context.blockSize;
    const int32_t blocks = blocksFor(context, 0.25, 8);
    std::vector<float> held(outs.size(), 0.0f);
    bool haveHeld = false;
    const bool anySignal =
        std::any_of(outs.begin(), outs.end(), [&](int32_t pin) { return isSignalPin(pins[pin]); });
    uint32_t sleptAt = 0;
    std::string sleptHow;
    const auto phase = [&](auto setUp) {
        setUp();
        for (int32_t b = 0; b < blocks && outcome.passed; ++b) {
            const uint32_t clock = awake.module().clock();
            scene.next();
            const bool asleep = sleeper.module().asleep();
            std::vector<float> slept;
            if (!asleep) {
                sleeper.process(0, size);
                slept = sleeper.produced(0, size);
                for (size_t o = 0; o < outs.size(); ++o) held[o] = slept[o * size + size - 1];
                haveHeld = true;
                if (sleeper.module().asleep()) {
                    sleptAt = clock;
                    sleptHow = "Sleep in " + callName(0, size) + " at clock " +
                               std::to_string(clock) + " " + scene.state();
                }
            } else {
                sleeper.module().setClock(sleeper.module().clock() + size);
            }
            awake.process(0, size);
            const std::vector<float> called = awake.produced(0, size);
            for (size_t o = 0; o < outs.size() && outcome.passed; ++o) {
                if (anySignal && !isSignalPin(pins[outs[o]])) continue;
                for (int32_t i = 0; i < size; ++i) {
                    const float value = called[o * size + i];
                    if (!asleep) {
                        if (sameSample(value, slept[o * size + i])) continue;
                        outcome.fail("after sleeping since clock " + std::to_string(sleptAt) +
                                     ", the instance differs from one called all along at " +
                                     quotedName(pins, outs[o]) + " clock " +
                                     std::to_string(clock + i) + " " + scene.state() + ": " +
                                     sampleText(slept[o * size + i]) + " and " + sampleText(value) +
                                     "; a module that still needs its calls must not sleep");
                        break;
                    }
                    if (!haveHeld) {
                        held[o] = value;
                        continue;
                    }
                    if (value == held[o] || (std::isnan(value) && std::isnan(held[o]))) continue;
                    outcome.fail(
                        sleptHow + ", but the outputs do not hold: " + quotedName(pins, outs[o]) +
                        " at clock " + std::to_string(clock + i) + " is " + sampleText(value) +
                        " in an instance called all along, not the held " + sampleText(held[o]));
                    break;
                }
            }
            if (asleep) haveHeld = true;
        }
    };
    // Held values from 0 to 10 V, the range of the player's position controls: the player
    // sleeps at a silent position outside its file that it still moves from when repeating.
    phase([&] { scene.signals(false); });
    phase([&] { scene.signals(true); });
    phase([&] { scene.streamAll(); });
    phase([&] { scene.holdRandom(0.0f); });
    phase([&] { scene.streamAll(); });
    return outcome;
}

// An output that changes from sample to sample is Streaming: one that a module last reported
// Static or Changed must hold while an input streams. (With every input held a module may
// still ring out, as a filter does, under the status of its inputs.) A status sent from a
// process call holds from the call's end: the clock the module can stamp it with is the
// call's start.
Outcome checkOutputStatus(const Context& context) {
    Outcome outcome;
    // Sleep is honoured as a host does: whether a module may sleep is the sleep check's.
    Session session(context, outcome, WatchNothing, Inputs::Held, true, true);
    Scene scene({&session}, context.seed);
    const std::vector<HostPin>& pins = session.module().pins();
    const std::vector<int32_t>& outs = session.outputs();
    const int32_t size = context.blockSize;
    std::mt19937 random(context.seed);
    struct Reported {
        bool known = false;
        int32_t status = 0;
        uint32_t since = 0;
    };
    std::vector<Reported> reported(pins.size());
    std::vector<float> previous(outs.size(), 0.0f);
    bool havePrevious = false;
    size_t seen = 0;
    const int32_t phases = 16;
    const int32_t longest = blocksFor(context, 0.05, 4);
    for (int32_t p = 0; p < phases && outcome.passed; ++p) {
        if (p == 0) {
            scene.signals(true);
        } else {
            scene.shuffle();
        }
        const int32_t blocks = 1 + static_cast<int32_t>(random() % longest);
        for (int32_t b = 0; b < blocks && outcome.passed; ++b) {
            const uint32_t clock = session.module().clock();
            scene.next();
            if (session.module().asleep()) {  // its outputs hold
                session.module().setClock(clock + static_cast<uint32_t>(size));
                continue;
            }
            const auto take = [&](uint32_t from) {
                const std::vector<HostCall>& calls = session.module().calls();
                for (; seen < calls.size(); ++seen) {
                    const HostCall& call = calls[seen];
                    if (!call.isStatusSend() || call.index < 0 ||
                        call.index >= static_cast<int32_t>(pins.size())) {
                        continue;
                    }
                    reported[call.index] = {true, call.value,
                                            std::max(static_cast<uint32_t>(call.pointer), from)};
                }
            };
            take(0);
            session.process(0, size);
            take(clock + static_cast<uint32_t>(size));
            const std::vector<float> made = session.produced(0, size);
            for (size_t o = 0; o < outs.size() && outcome.passed; ++o) {
                const Reported& status = reported[outs[o]];
                for (int32_t i = 0; i < size; ++i) {
                    const float before = i > 0 ? made[o * size + i - 1] : previous[o];
                    const float value = made[o * size + i];
                    const uint32_t at = clock + static_cast<uint32_t>(i);
                    if ((i == 0 && !havePrevious) || sameSample(before, value)) continue;
                    if (!scene.anyStreaming() || !status.known ||
                        status.status == static_cast<int32_t>(PinStatus::Streaming) ||
                        status.since >= at) {
                        continue;
                    }
                    outcome.fail(quotedName(pins, outs[o]) + " changes from " + sampleText(before) +
                                 " to " + sampleText(value) + " at clock " + std::to_string(at) +
                                 " (sample " + std::to_string(i) + " of " + callName(0, size) +
                                 ") " + scene.state() + ", but the module last reported it " +
                                 statusName(status.status) + ", at clock " +
                                 std::to_string(status.since) +
                                 "; an output that changes from sample to sample is Streaming");
                    break;
                }
                previous[o] = made[o * size + size - 1];
            }
            havePrevious = true;
        }
    }
    return outcome;
}

std::string entryText(const void* entry) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", entry);
    return text;
}

// The module frame's record changes only in its process entry, and every change is announced
// with ProcessFunctionChanged; the event-list frame's entries never change.
Outcome checkProcessFunction(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchNothing);
    ModuleInstance& module = session.module();
    const std::vector<HostPin>& pins = module.pins();
    std::vector<int32_t> inputs;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].isInput()) inputs.push_back(static_cast<int32_t>(i));
    }
    struct Entries {
        const void* dispatch;
        const void* process;
        const void* event;
    };
    const auto entries = [&]() -> Entries {
        if (auto* host = dynamic_cast<ModuleFrameHost*>(&module)) {
            const ModuleRecord* record = host->record();
            return {reinterpret_cast<const void*>(record->dispatch),
                    reinterpret_cast<const void*>(record->process),
                    reinterpret_cast<const void*>(record->event)};
        }
        const EventModuleRecord* record = dynamic_cast<EventFrameHost&>(module).record();
        return {reinterpret_cast<const void*>(record->dispatch),
                reinterpret_cast<const void*>(record->process), nullptr};
    };
    const bool announces = module.frame() == ModuleFrame::Module;
    const int32_t size = context.blockSize;
    Entries before = entries();
    size_t seen = module.calls().size();
    for (int step = 0; step < 300 && outcome.passed; ++step) {
        std::string what;
        if (random() % 3 == 0 && !inputs.empty()) {
            const int32_t pin = inputs[random() % inputs.size()];
            const auto status = static_cast<PinStatus>(random() % 3);
            session.event(pin, status);
            what = "the event on pin " + std::to_string(pin) + " " + quotedName(pins, pin) + " (" +
                   statusName(static_cast<int32_t>(status)) + ") at clock " +
                   std::to_string(module.clock());
        } else {
            const int32_t count = 1 + static_cast<int32_t>(random() % size);
            const int32_t start = static_cast<int32_t>(random() % (size - count + 1));
            what = callName(start, count) + " at clock " + std::to_string(module.clock());
            session.process(start, count);
        }
        const Entries after = entries();
        bool announced = false;
        for (; seen < module.calls().size(); ++seen) {
            if (module.calls()[seen].opcode ==
                static_cast<int32_t>(HostOpcode::ProcessFunctionChanged)) {
                announced = true;
            }
        }
        if (after.dispatch != before.dispatch || after.event != before.event) {
            outcome.fail(what + " changed the record's " +
                         (after.dispatch != before.dispatch ? "dispatch" : "event") +
                         " entry, which stays as it is for the instance's life");
        } else if (after.process != before.process && !(announces && announced)) {
            outcome.fail(what + " changed the record's process entry from " +
                         entryText(before.process) + " to " + entryText(after.process) +
                         (announces ? " without telling the host (ProcessFunctionChanged, "
                                      "opcode 22), which goes on calling the old one"
                                    : ", which this frame keeps for the instance's life"));
        } else if (after.process != before.process) {
            // A host that heard of the change may read the new function from the descriptor.
            intptr_t answer = 0;
            session.call("GetProcessDescriptor",
                         [&] { answer = module.dispatch(DispatchOpcode::GetProcessDescriptor); });
            const auto* query = reinterpret_cast<const ProcessDescriptorQuery*>(answer);
            if (query != nullptr && query->descriptor != nullptr &&
                reinterpret_cast<const void*>(query->descriptor->function) != after.process) {
                outcome.fail(what + " installed the process function " + entryText(after.process) +
                             ", but GetProcessDescriptor describes " +
                             entryText(reinterpret_cast<const void*>(query->descriptor->function)));
            }
        }
        before = after;
    }
    return outcome;
}

// One instance's outputs and host calls over a run of random events and process calls.
struct Recording {
    struct Call {
        std::string what;
        int32_t count;
        std::vector<float> outputs;  // count samples of each output in turn
    };
    std::vector<Call> calls;
    std::vector<std::string> outputs;  // their names
    std::vector<HostCall> statuses;
};

Recording record(const Context& context, Outcome& outcome) {
    Recording recording;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    std::vector<int32_t> inputs;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].isInput() && pins[i].kind == PinKind::Audio) {
            inputs.push_back(static_cast<int32_t>(i));
        }
    }
    const int32_t size = context.blockSize;
    for (int step = 0; step < 120; ++step) {
        if (random() % 4 == 0 && !inputs.empty()) {
            session.event(inputs[random() % inputs.size()], static_cast<PinStatus>(random() % 3));
            continue;
        }
        const int32_t count = random() % 2 == 0 ? size : 1 + static_cast<int32_t>(random() % size);
        const int32_t start = static_cast<int32_t>(random() % (size - count + 1));
        const std::string what =
            callName(start, count) + " at clock " + std::to_string(session.module().clock());
        session.process(start, count);
        recording.calls.push_back({what, count, session.produced(start, count)});
    }
    for (const int32_t pin : session.outputs()) recording.outputs.push_back(quotedName(pins, pin));
    for (const HostCall& call : session.module().calls()) {
        if (call.isStatusSend()) recording.statuses.push_back(call);
    }
    return recording;
}

// A fresh instance after a closed one must start where the first started: nothing of an
// instance outlives its Close.
Outcome checkFreshInstance(const Context& context) {
    Outcome outcome;
    const Recording first = record(context, outcome);
    const Recording second = record(context, outcome);
    for (size_t c = 0; c < first.calls.size() && outcome.passed; ++c) {
        const Recording::Call& call = first.calls[c];
        const std::vector<float>& a = call.outputs;
        const std::vector<float>& b = second.calls[c].outputs;
        for (size_t i = 0; i < a.size(); ++i) {
            if (sameSample(a[i], b[i])) continue;
            outcome.fail("an instance made after the first was closed gives " + sampleText(b[i]) +
                         " where the first gave " + sampleText(a[i]) + " at " +
                         first.outputs[i / call.count] + " sample " +
                         std::to_string(call.count > 0 ? i % call.count : 0) + " of " + call.what +
                         ", process call " + std::to_string(c + 1) +
                         " of both with the same inputs and events: state carried over");
            break;
        }
    }
    if (outcome.passed && first.statuses.size() != second.statuses.size()) {
        outcome.fail("an instance made after the first was closed sent " +
                     std::to_string(second.statuses.size()) +
                     " output statuses where the first "
                     "sent " +
                     std::to_string(first.statuses.size()) +
                     " for the same inputs and events: state carried over");
    }
    return outcome;
}

// Subnormal numbers slow every module that takes them in; a module flushes what it makes.
Outcome checkSubnormal(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing, Inputs::Held);
    Scene scene({&session}, context.seed);
    const std::vector<HostPin>& pins = session.module().pins();
    const std::vector<int32_t>& outs = session.outputs();
    const int32_t size = context.blockSize;
    const auto phase = [&](double seconds, const std::string& after) {
        const int32_t blocks = blocksFor(context, seconds, 4);
        for (int32_t b = 0; b < blocks && outcome.passed; ++b) {
            const uint32_t clock = session.module().clock();
            scene.next();
            session.process(0, size);
            const std::vector<float> made = session.produced(0, size);
            for (size_t j = 0; j < made.size(); ++j) {
                if (std::fpclassify(made[j]) != FP_SUBNORMAL) continue;
                const size_t o = j / size;
                outcome.fail(callName(0, size) + " at clock " + std::to_string(clock) +
                             " gave the subnormal " + sampleText(made[j]) + " at sample " +
                             std::to_string(j % size) + " of " + quotedName(pins, outs[o]) + " " +
                             scene.state() + after +
                             "; a subnormal output slows every module it reaches");
                return;
            }
        }
    };
    scene.streamAll();
    phase(0.1, "");
    scene.signals(false);
    phase(1.0, ", silent after noise");
    scene.streamAll();
    phase(0.1, "");
    scene.holdRandom();
    phase(0.5, ", after noise");
    return outcome;
}

// After one block of NaN or infinity on every input, noise again: a module that holds state
// must give finite output again within RecoverySeconds.
constexpr double RecoverySeconds = 0.5;

Outcome checkNonFiniteRecovery(const Context& context) {
    Outcome outcome;
    const float kinds[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (const float kind : kinds) {
        if (!outcome.passed) break;
        Session session(context, outcome, WatchNothing, Inputs::Held);
        Scene scene({&session}, context.seed);
        const std::vector<HostPin>& pins = session.module().pins();
        const std::vector<int32_t>& outs = session.outputs();
        const int32_t size = context.blockSize;
        scene.streamAll();
        for (int b = 0; b < 4; ++b) {
            scene.next();
            session.process(0, size);
        }
        const uint32_t badAt = session.module().clock();
        scene.burst(kind);
        scene.next();
        session.process(0, size);
        const uint32_t finiteFrom = session.module().clock();
        const auto limit =
            finiteFrom + static_cast<uint32_t>(std::ceil(RecoverySeconds * context.rate));
        const int32_t blocks = blocksFor(context, 2 * RecoverySeconds, 4);
        int32_t lastPin = -1;
        uint32_t lastAt = 0;
        float lastValue = 0.0f;
        for (int32_t b = 0; b < blocks; ++b) {
            const uint32_t clock = session.module().clock();
            scene.next();
            session.process(0, size);
            const std::vector<float> made = session.produced(0, size);
            for (size_t j = 0; j < made.size(); ++j) {
                if (std::isfinite(made[j])) continue;
                lastPin = outs[j / size];
                lastAt = clock + static_cast<uint32_t>(j % size);
                lastValue = made[j];
            }
        }
        if (lastPin >= 0 && lastAt >= limit) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f",
                          static_cast<double>(lastAt - finiteFrom) / context.rate);
            outcome.fail("after " + sampleText(kind) + " on every input in " + callName(0, size) +
                         " at clock " + std::to_string(badAt) + ", " + quotedName(pins, lastPin) +
                         " still gives " + sampleText(lastValue) + " at clock " +
                         std::to_string(lastAt) + ", " + seconds +
                         " s after the inputs became finite again (noise in [-1, 1)); a module "
                         "that holds state must recover within " +
                         sampleText(RecoverySeconds) + " s");
        }
    }
    return outcome;
}

}  // namespace

const std::vector<Check>& behaviourChecks() {
    static const std::vector<Check> checks = {
        {"sleep", "Sleep only while the outputs hold, honoured and compared", checkSleep},
        {"output-status", "output statuses Streaming while the outputs stream", checkOutputStatus},
        {"process-function", "every change of the process function announced",
         checkProcessFunction},
        {"fresh-instance", "nothing carried from a closed instance to the next",
         checkFreshInstance},
        {"subnormal", "no subnormal output for normal input", checkSubnormal},
        {"nan-recovery", "finite output again after NaN or infinite input", checkNonFiniteRecovery},
    };
    return checks;
}

}  // namespace audio_modules

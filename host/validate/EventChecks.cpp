// The event-list frame's queue, seen from its effect: changes stamped inside the call, at
// equal times and queued out of order, against a run that takes each change alone at its time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "Checks.h"
#include "EventFrameHost.h"
#include "PinRoles.h"
#include "Session.h"

namespace audio_modules {

namespace {

constexpr const char* StampedName = "stamped-events";
constexpr int MinimumBlocks = 24;
constexpr int32_t MinimumSamples = 8192;
// Samples before the first change, so that what a module has learnt of its input's level
// (the equalizer's bound on ringing) does not hang on where a call of the first few ends.
constexpr uint32_t SettleSamples = 256;

// One pin change the check queues: inside the call, at its end or in a later one.
struct Change {
    uint32_t time = 0;  // on the sample clock
    int32_t pin = 0;
    PinStatus status = PinStatus::Static;
    int32_t value = 0;   // the word the frame acts on by the pin's datatype
    float level = 0.0f;  // an audio control's samples from `time` on
    int queued = 0;      // its place in the order of queueing
    bool early = false;  // queued before a change stamped earlier
    int sharing = 1;     // changes stamped at its time, itself included
};

std::string hexWord(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

std::string pinText(const std::vector<HostPin>& pins, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(pins.size())) {
        return "pin " + std::to_string(index);
    }
    return "pin " + std::to_string(index) + " \"" + pins[index].name + "\"";
}

std::string describe(const Change& change, const std::vector<HostPin>& pins, uint32_t callStart) {
    const HostPin& pin = pins[change.pin];
    std::string text = pinText(pins, change.pin) + " (datatype " + std::to_string(pin.datatype) +
                       ") at clock " + std::to_string(change.time);
    if (change.time >= callStart) {
        text += " (sample " + std::to_string(change.time - callStart) + " of the call)";
    }
    text +=
        ", " + statusName(static_cast<int32_t>(change.status)) + ", value " + hexWord(change.value);
    if (pin.kind == PinKind::Audio && !isSignalPin(pin)) {
        text += ", its samples " + std::to_string(change.level) + " from then on";
    }
    if (change.sharing > 1) {
        text += ", one of " + std::to_string(change.sharing) + " changes stamped at that time";
    }
    if (change.early) text += ", queued before a change stamped earlier";
    return text;
}

// The calls the module made since the last time, but for its clock queries, whose number is
// its own affair.
void takeCalls(ModuleInstance& module, std::vector<HostCall>& calls) {
    for (const HostCall& call : module.calls()) {
        if (call.opcode != static_cast<int32_t>(EventHostOpcode::GetSampleClock)) {
            calls.push_back(call);
        }
    }
    module.clearCalls();
}

bool sameCall(const HostCall& a, const HostCall& b) {
    return a.opcode == b.opcode && a.index == b.index && a.value == b.value &&
           a.pointer == b.pointer && sameBits(a.floatValue, b.floatValue);
}

std::string callText(const HostCall& call, const std::vector<HostPin>& pins) {
    switch (static_cast<EventHostOpcode>(call.opcode)) {
        case EventHostOpcode::SendPinStatus:
            return "SendPinStatus(" + pinText(pins, call.index) + ", " + statusName(call.value) +
                   ", clock " + std::to_string(call.pointer) + ")";
        case EventHostOpcode::PinValue:
            return "PinValue(" + pinText(pins, call.index) + ", " + hexWord(call.value) + ")";
        default:
            return "opcode " + std::to_string(call.opcode) + " (index " +
                   std::to_string(call.index) + ", value " + std::to_string(call.value) + ")";
    }
}

bool sameSample(float a, float b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

// A change stamped at or after the clock, for a random input, with a value for its datatype.
Change newChange(std::mt19937& random, const std::vector<HostPin>& pins,
                 const std::vector<int32_t>& inputs, uint32_t clock, int32_t size,
                 const std::vector<Change>& batch) {
    std::uniform_real_distribution<float> step(-0.25f, 0.25f);
    Change change;
    change.pin = inputs[random() % inputs.size()];
    const HostPin& pin = pins[change.pin];
    const unsigned where = random() % 8;
    uint32_t offset = random() % static_cast<uint32_t>(size);
    if (where == 0) offset = static_cast<uint32_t>(size);  // at the end: the next call's
    if (where == 1) offset = static_cast<uint32_t>(size) + random() % size;
    if (where >= 6 && !batch.empty()) offset = batch.back().time - clock;  // at an equal time
    change.time = clock + offset;
    change.value = static_cast<int32_t>(random());
    if (pin.datatype == static_cast<int32_t>(EventPinDatatype::Byte) && random() % 2 == 0) {
        change.value = random() % 2 == 0 ? 256 : 0;  // non-zero with a zero low byte, and zero
    }
    change.status = static_cast<PinStatus>(random() % 3);
    if (pin.kind == PinKind::Audio && isSignalPin(pin)) {
        change.status = PinStatus::Streaming;  // its samples are noise throughout
    } else if (pin.kind == PinKind::Audio) {
        change.level = std::strtof(pin.defaultValue.c_str(), nullptr) / 10.0f + step(random);
    }
    return change;
}

// Each block's changes are queued before its call, in an order of their own; a second
// instance gets the same samples, each change queued alone at its time (the call split
// there, the change taken by a call of no samples, as the frame defines) and must give the
// same output and host calls. A module that ignores the queue, takes a change a call late
// or takes changes of equal time in another order than queued differs. Audio controls step
// to a new value at their change's time, so that a module that reads them once per call
// differs too when it does not split its call there.
Outcome checkStampedEvents(const Context& context) {
    Outcome outcome;
    if (context.library.frame() != ModuleFrame::EventList) return outcome;  // events come at once
    std::mt19937 random(context.seed);
    Session stamped(context, outcome, WatchNothing, Inputs::Held);
    Session split(context, outcome, WatchNothing, Inputs::Held);
    auto& queueing = dynamic_cast<EventFrameHost&>(stamped.module());
    auto& reference = dynamic_cast<EventFrameHost&>(split.module());
    const std::vector<HostPin>& pins = stamped.module().pins();
    const int32_t size = context.blockSize;
    std::vector<int32_t> inputs;
    std::vector<float> levels(pins.size(), 0.0f);
    for (size_t i = 0; i < pins.size(); ++i) {
        if (!pins[i].isInput()) continue;
        inputs.push_back(static_cast<int32_t>(i));
        levels[i] = std::strtof(pins[i].defaultValue.c_str(), nullptr) / 10.0f;
    }
    if (inputs.empty()) return outcome;
    const std::vector<int32_t>& outs = stamped.outputs();
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<Change> pending;  // queued, not yet handled
    std::vector<Change> handed;   // changes of datatype-1 pins due so far
    Change last;
    bool anyHandled = false;
    int queuedCount = 0;
    std::vector<HostCall> made, expected;  // calls not yet compared
    size_t callsCompared = 0;
    size_t valuesCompared = 0;
    std::vector<HostCall> values;  // the PinValue calls so far

    const int blocks = std::max(MinimumBlocks, (MinimumSamples + size - 1) / size);
    stamped.module().clearCalls();
    split.module().clearCalls();
    for (int b = 0; b < blocks && outcome.passed; ++b) {
        const uint32_t clock = stamped.module().clock();
        std::vector<Change> batch;
        for (unsigned k = clock < SettleSamples ? 0 : random() % 6; k > 0; --k) {
            batch.push_back(newChange(random, pins, inputs, clock, size, batch));
        }
        std::shuffle(batch.begin(), batch.end(), random);
        for (Change& change : batch) {
            change.queued = queuedCount++;
            change.early = std::any_of(pending.begin(), pending.end(),
                                       [&](const Change& c) { return c.time > change.time; });
            stamped.call("QueueEvent", [&] {
                queueing.queueChange(change.pin, change.status, change.value, change.time);
            });
            pending.push_back(change);
        }
        std::vector<Change> due;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->time - clock < static_cast<uint32_t>(size)) {
                due.push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        std::stable_sort(due.begin(), due.end(), [](const Change& x, const Change& y) {
            return x.time != y.time ? x.time < y.time : x.queued < y.queued;
        });
        for (Change& change : due) {
            change.sharing = static_cast<int>(std::count_if(
                due.begin(), due.end(), [&](const Change& c) { return c.time == change.time; }));
        }

        for (const int32_t pin : stamped.inputs()) {
            float* samples = stamped.module().block(pin);
            if (isSignalPin(pins[pin])) {
                for (int32_t i = 0; i < size; ++i) samples[i] = noise(random);
            } else {
                std::fill(samples, samples + size, levels[pin]);
                for (const Change& change : due) {
                    if (change.pin != pin) continue;
                    std::fill(samples + (change.time - clock), samples + size, change.level);
                    levels[pin] = change.level;
                }
            }
            std::copy(samples, samples + size, split.module().block(pin));
        }

        stamped.process(0, size);
        const std::vector<float> got = stamped.produced(0, size);
        std::vector<float> want(got.size());
        const auto part = [&](int32_t from, int32_t count) {
            split.process(from, count);
            const std::vector<float> made = split.produced(from, count);
            for (size_t o = 0; o < outs.size(); ++o) {
                std::copy(made.begin() + o * count, made.begin() + (o + 1) * count,
                          want.begin() + o * size + from);
            }
        };
        int32_t done = 0;
        for (const Change& change : due) {
            const int32_t at = static_cast<int32_t>(change.time - clock);
            if (at > done) part(done, at - done);
            done = at;
            split.call("QueueEvent", [&] {
                reference.queueChange(change.pin, change.status, change.value,
                                      split.module().clock());
            });
            part(at, 0);
            if (pins[change.pin].datatype == static_cast<int32_t>(EventPinDatatype::HostHeld)) {
                handed.push_back(change);
            }
        }
        if (size > done) part(done, size - done);

        // The frame hands every change of a datatype-1 pin back to the host as it takes it.
        const size_t known = made.size();
        takeCalls(stamped.module(), made);
        takeCalls(split.module(), expected);
        for (size_t c = known; c < made.size(); ++c) {
            if (made[c].opcode == static_cast<int32_t>(EventHostOpcode::PinValue)) {
                values.push_back(made[c]);
            }
        }
        for (; valuesCompared < handed.size() && outcome.passed; ++valuesCompared) {
            const Change& change = handed[valuesCompared];
            const bool given = valuesCompared < values.size();
            if (given && values[valuesCompared].index == change.pin &&
                values[valuesCompared].value == change.value) {
                continue;
            }
            outcome.fail(
                "the change on " + describe(change, pins, clock) +
                (given ? " came back as " + callText(values[valuesCompared], pins)
                       : " was not handed back to the host by the end of its call") +
                ", where the frame calls PinValue (opcode 2) with the pin and the value as it "
                "takes the change");
        }

        for (size_t o = 0; o < outs.size() && outcome.passed; ++o) {
            for (int32_t i = 0; i < size; ++i) {
                const float a = got[o * size + i];
                const float r = want[o * size + i];
                if (sameSample(a, r)) continue;
                const Change* cause = nullptr;
                for (const Change& change : due) {
                    if (change.time - clock <= static_cast<uint32_t>(i)) cause = &change;
                }
                std::string before = "no change had been queued";
                if (cause != nullptr) {
                    before = "the change before it: " + describe(*cause, pins, clock);
                } else if (anyHandled) {
                    before = "the change before it: " + describe(last, pins, clock);
                }
                outcome.fail("\"" + pins[outs[o]].name + "\" sample " + std::to_string(i) + " of " +
                             callName(0, size) + " at clock " + std::to_string(clock) + " is " +
                             std::to_string(a) + " with the changes queued before the call, " +
                             std::to_string(r) + " when the call is split at each change's time; " +
                             before);
                break;
            }
        }

        // The first of the call's changes that share a time, whose order matters most.
        const Change* cause = due.empty() ? nullptr : &due.front();
        for (const Change& change : due) {
            if (change.sharing > 1) {
                cause = &change;
                break;
            }
        }
        for (; outcome.passed && (callsCompared < made.size() || callsCompared < expected.size());
             ++callsCompared) {
            const bool haveMade = callsCompared < made.size();
            const bool haveExpected = callsCompared < expected.size();
            if (haveMade && haveExpected &&
                sameCall(made[callsCompared], expected[callsCompared])) {
                continue;
            }
            outcome.fail(
                "host call " + std::to_string(callsCompared + 1) + " by the end of " +
                callName(0, size) + " at clock " + std::to_string(clock) + " is " +
                (haveMade ? callText(made[callsCompared], pins) : std::string("missing")) +
                " with the changes queued before the call, " +
                (haveExpected ? callText(expected[callsCompared], pins) : std::string("none")) +
                " when the call is split at each change's time" +
                (cause == nullptr ? std::string()
                 : cause->sharing > 1
                     ? "; the first of the call's changes at one time: " +
                           describe(*cause, pins, clock)
                     : "; the call's first change: " + describe(*cause, pins, clock)));
        }
        if (!due.empty()) {
            last = due.back();
            anyHandled = true;
        }
    }
    return outcome;
}

}  // namespace

const std::vector<Check>& eventChecks() {
    static const std::vector<Check> checks = {
        {StampedName, "events stamped inside the block, at equal times and out of order",
         checkStampedEvents},
    };
    return checks;
}

}  // namespace audio_modules

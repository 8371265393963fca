/*
 * Builds the ordered table of checks for a module and implements the ones that run it through
 * sessions. A check opens one or more sessions on the context, drives them with process calls and
 * pin events, and returns an outcome that both the check and its sessions can mark as failed. Most
 * of the driving goes through randomRun, seeded from the context so that a failing run can be
 * repeated. callableChecks joins the local table with those of the other check groups, and
 * findCheck looks a check up by name.
 */
#include "Checks.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <random>

#include "AllocationCounter.h"
#include "Errors.h"
#include "PinSettings.h"
#include "Session.h"
#include "System.h"

namespace audio_modules {

namespace {

// Steps of a full random run; checkEnvironment splits the same number into four runs of 100.
constexpr int Steps = 400;

// Process counts of every kind: none, one, two, odd, prime and the whole block.
std::vector<int32_t> countsFor(int32_t blockSize) {
    std::vector<int32_t> counts;
    for (int32_t count : {0, 1, 2, 7, 31, 127}) {
        // The strict comparison keeps the full block, added below, from appearing twice: a block
        // of 64 gives 0, 1, 2, 7, 31 and 64, and a block of 127 lists 127 once.
        if (count < blockSize) counts.push_back(count);
    }
    counts.push_back(blockSize);
    return counts;
}

// Random events and process calls of every size at random offsets, the same for every
// session; sessions run in lockstep and, when there are two, must produce the same output.
void randomRun(std::mt19937& random, const std::vector<Session*>& sessions, Outcome& outcome,
               int steps = Steps) {
    // The first session stands for all of them here: its pins and block size decide what every
    // session is sent, so all must come from the same context.
    const std::vector<HostPin>& pins = sessions[0]->module().pins();
    const int32_t blockSize = sessions[0]->blockSize();
    const std::vector<int32_t> counts = countsFor(blockSize);
    std::vector<int32_t> inputs;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].isInput()) inputs.push_back(static_cast<int32_t>(i));
    }
    for (int step = 0; step < steps; ++step) {
        // About one step in four is an event and the rest are process calls. Without inputs every
        // step is a process call.
        if (random() % 4 == 0 && !inputs.empty()) {
            // Pin, status and choice are drawn once, outside the loop over the sessions. A draw
            // inside it would give each session different events and make their outputs differ for
            // no fault of the module.
            const int32_t pin = inputs[random() % inputs.size()];
            const PinStatus status = static_cast<PinStatus>(random() % 3);
            const size_t choices = choicesOf(pins[pin]).size();
            // The test for zero comes before the remainder, which would otherwise divide by zero
            // for a pin that lists no choices.
            const int16_t choice = static_cast<int16_t>(choices > 0 ? random() % choices : 0);
            for (Session* session : sessions) {
                // The new choice is in place before its event goes out, so a module that reads the
                // pin while handling the event finds the new value.
                if (pins[pin].kind == PinKind::Choice) {
                    session->module().setChoice(pin, choice);
                }
                session->event(pin, status);
            }
            continue;
        }
        // One call in five takes any length from 1 to the full block, the others one of the fixed
        // counts, which alone can give an empty call.
        const int32_t count =
            random() % 5 == 0 ? 1 + random() % blockSize : counts[random() % counts.size()];
        // The last start that still fits is blockSize - count, hence the + 1: in a block of 128,
        // 127 samples start at 0 or 1 and 128 samples only at 0.
        const int32_t start = random() % (blockSize - count + 1);
        for (Session* session : sessions) session->process(start, count);
        // With a single session this loop does nothing, and failures can then come only from the
        // session itself.
        for (size_t s = 1; s < sessions.size(); ++s) {
            const std::vector<float> first = sessions[0]->produced(start, count);
            const std::vector<float> other = sessions[s]->produced(start, count);
            for (size_t i = 0; i < first.size(); ++i) {
                // Two NaNs count as equal even when their bits differ; other values must match
                // under sameBits.
                if (!sameBits(first[i], other[i]) &&
                    !(std::isnan(first[i]) && std::isnan(other[i]))) {
                    outcome.fail("the instances differ in " + callName(start, count) + ": " +
                                 std::to_string(first[i]) + " and " + std::to_string(other[i]));
                    // One difference ends the run, as it would probably be followed by a message
                    // for every later sample.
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
        // The instance lives only for this comparison and is neither opened nor run. A null result
        // and a NullEntryError both become failures; other exceptions pass on to the caller.
        if (createInstance(context.library, HostOptions{}) == nullptr) {
            outcome.fail(context.library.path() + " creates no instance");
        }
    } catch (const NullEntryError& error) {
        outcome.fail(error.what());
    }
    return outcome;
}

Outcome checkNullCallback(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing, Inputs::Finite, false);
    for (int32_t count : countsFor(context.blockSize)) session.process(0, count);
    // The session is closed by hand because the answer to Close is part of the check; anything but
    // exactly 1 fails.
    if (const intptr_t closed = session.close(); closed != 1) {
        outcome.fail("Close answered " + std::to_string(closed) + ", not 1");
    }
    return outcome;
}

// Keeps 48 instances alive together, then closes them in a shuffled order, so that state shared
// between instances is torn down neither first to last nor last to first. Then 100 sessions live
// one after another, and 20 instances are closed without a session ever having used them.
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
        // Thrown rather than recorded, because the next line needs an instance.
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
            // Each count gets eight random starts within the block; the full count can only start
            // at 0, so it runs eight times in a row there.
            session.process(random() % (context.blockSize - count + 1), count);
        }
    }
    return outcome;
}

Outcome checkEvents(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session session(context, outcome, WatchNothing);
    // Drops the calls recorded while the session was set up, so that only those made during the
    // run are judged.
    session.module().clearCalls();
    randomRun(random, {&session}, outcome);
    const std::vector<HostPin>& pins = session.module().pins();
    for (const HostCall& call : session.module().calls()) {
        if (!call.isStatusSend()) continue;
        // The range is tested first, so an index outside the list never reaches pins. With 10
        // pins, index 10 fails here just as an input's index does.
        const bool pinOk = call.index >= 0 && call.index < static_cast<int32_t>(pins.size()) &&
                           pins[call.index].isOutput();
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
    // Nothing is watched, since a NaN going in may rightly come out again; checkFinite judges the
    // output.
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
        // Places the same count against the end of the block, so both edges are tried: 31 samples
        // of 128 start at 0 and at 97, and the empty call at 0 and at 128.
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
    // The counter learns which library to watch before the session is made.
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
    // The caller's own environment is saved before anything changes it and put back once the
    // session is gone, so later checks on this thread start from it.
    const FpEnvironment original = FpEnvironment::current();
    {
        Session session(context, outcome, WatchEnvironment);
        randomRun(random, {&session}, outcome, Steps / 4);
        std::fesetround(FE_UPWARD);
        randomRun(random, {&session}, outcome, Steps / 4);
        // Rounding goes back to nearest first, so that the next run differs only in its raised
        // flags.
        std::fesetround(FE_TONEAREST);
        // The flags are added with an or, which leaves the other bits of the register, such as the
        // rounding mode, as they were.
        _mm_setcsr(_mm_getcsr() | FpEnvironment::MxcsrFlags);
        randomRun(random, {&session}, outcome, Steps / 4);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer ends a child that starts a thread when the parent had threads of its
        // own (validate -j); a new thread's state differs from the main one's on Windows only.
        randomRun(random, {&session}, outcome, Steps / 4);
#else
        // The lambda uses this function's locals by reference, so the call must not return before
        // the thread has finished.
        os::runOnNewThread([&] { randomRun(random, {&session}, outcome, Steps / 4); });
#endif
    }
    original.install();
    return outcome;
}

Outcome checkDeterminism(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    Session first(context, outcome, WatchNothing);
    Session second(context, outcome, WatchNothing);
    // Both sessions get the same events and calls, and randomRun compares their output after each
    // call.
    randomRun(random, {&first, &second}, outcome);
    return outcome;
}

}  // namespace

// Kept out of callableChecks, so findCheck has to look at it separately.
const Check RecordEntriesCheck = {"record-entries", "record entries present", checkRecordEntries};

// After the record's entries, which the others need; they run at every rate and block size.
const Check CallableChecks[] = {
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

// The list is built once, at the first call, so it doesn't depend on the order in which the source
// files' globals are initialized. It isn't changed afterwards, which keeps the pointers from
// findCheck valid. The contract checks come first, and the order of insertion is the order of
// running.
const std::vector<Check>& callableChecks() {
    static const std::vector<Check> checks = [] {
        std::vector<Check> all = contractChecks();
        all.insert(all.end(), std::begin(CallableChecks), std::end(CallableChecks));
        for (const std::vector<Check>* more : {&eventChecks(), &behaviourChecks()}) {
            all.insert(all.end(), more->begin(), more->end());
        }
        for (const std::vector<Check>* more :
             {&costChecks(), &resourceChecks(), &levelChecks(), &environmentChecks()}) {
            all.insert(all.end(), more->begin(), more->end());
        }
        return all;
    }();
    return checks;
}

// Names must match in full, and the first match wins, so a name used twice would hide the later
// check.
const Check* findCheck(const std::string& name) {
    if (name == RecordEntriesCheck.name) return &RecordEntriesCheck;
    for (const Check& check : callableChecks()) {
        if (name == check.name) return &check;
    }
    return nullptr;
}

}  // namespace audio_modules

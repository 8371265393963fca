// The real-time cost of process calls: CPU time of the calling thread (what the module
// itself spends, not what the machine lends to others) against the duration of the samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Checks.h"
#include "Rig.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace audio_modules {

namespace {

constexpr int Calls = 32;        // measured per phase
constexpr int SignalCalls = 16;  // of signal before the silence phase

// The calling thread's CPU time in seconds. Windows counts a thread's times only in clock ticks
// of some 16 ms, but its cycles exactly; wine keeps neither, so there the clock is the wall's,
// which also counts the time other programs take, and only a median can be judged by it.
class CallClock {
public:
    CallClock() {
#if defined(_WIN32)
        ULONG64 cycles = 0;
        LARGE_INTEGER frequency, start, now;
        QueryPerformanceFrequency(&frequency);
        secondsPerTick_ = 1.0 / static_cast<double>(frequency.QuadPart);
        if (QueryThreadCycleTime(GetCurrentThread(), &cycles) && cycles != 0) {
            // Cycles per second, from a short busy wait on a thread that runs throughout.
            const ULONG64 first = cycles;
            QueryPerformanceCounter(&start);
            do {
                QueryPerformanceCounter(&now);
            } while ((now.QuadPart - start.QuadPart) * secondsPerTick_ < 0.02);
            QueryThreadCycleTime(GetCurrentThread(), &cycles);
            const double elapsed = (now.QuadPart - start.QuadPart) * secondsPerTick_;
            if (cycles > first) {
                secondsPerCycle_ = elapsed / static_cast<double>(cycles - first);
                threadTime_ = true;
            }
        }
#endif
    }

    // False where the clock is the wall's.
    bool threadTime() const { return threadTime_; }

    double now() const {
#if defined(_WIN32)
        if (threadTime_) {
            ULONG64 cycles = 0;
            QueryThreadCycleTime(GetCurrentThread(), &cycles);
            return static_cast<double>(cycles) * secondsPerCycle_;
        }
        LARGE_INTEGER ticks;
        QueryPerformanceCounter(&ticks);
        return static_cast<double>(ticks.QuadPart) * secondsPerTick_;
#else
        timespec now;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
    }

private:
#if defined(_WIN32)
    bool threadTime_ = false;
    double secondsPerTick_ = 0.0;
    double secondsPerCycle_ = 0.0;
#else
    bool threadTime_ = true;
#endif
};

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
    return text;
}

std::string times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", ratio);
    return text;
}

// The CPU times of one phase's calls, in seconds.
struct Phase {
    const char* name;
    std::vector<double> calls;

    double median() const {
        std::vector<double> sorted = calls;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    }
    double worst() const {
        return calls.empty() ? 0.0 : *std::max_element(calls.begin(), calls.end());
    }
    // The calls above `budget` seconds.
    int over(double budget) const {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](double call) { return call > budget; }));
    }
};

enum class Feed { Noise, Subnormal, Silence };

void feed(Rig& rig, Feed kind, std::mt19937& random) {
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::uniform_int_distribution<uint32_t> tiny(1, 0x7FFFFF);  // the bits of a subnormal float
    for (int32_t pin : rig.signals()) {
        float* samples = rig.block(pin);
        for (int32_t i = 0; i < rig.blockSize(); ++i) {
            switch (kind) {
                case Feed::Noise:
                    samples[i] = noise(random);
                    break;
                case Feed::Subnormal: {
                    const uint32_t bits = tiny(random) | (random() % 2 == 0 ? 0u : 0x80000000u);
                    std::memcpy(&samples[i], &bits, sizeof bits);
                    break;
                }
                case Feed::Silence:
                    samples[i] = 0.0f;
                    break;
            }
        }
    }
}

Phase measure(Rig& rig, const CallClock& clock, const char* name, Feed kind, std::mt19937& random,
              int calls) {
    Phase phase{name, {}};
    for (int call = 0; call < calls; ++call) {
        feed(rig, kind, random);
        const double before = clock.now();
        rig.process(0, rig.blockSize());
        phase.calls.push_back(clock.now() - before);
    }
    return phase;
}

Outcome checkRealTimeCost(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    const double block = static_cast<double>(context.blockSize) / context.rate;
    const double budget = context.maxLoad * block;
    const std::string setting = " (" + milliseconds(block) + " of samples per call, budget " +
                                milliseconds(budget) + " at --max-load " + times(context.maxLoad) +
                                ")";

    const CallClock clock;
    const std::string time = clock.threadTime() ? " of CPU time" : " by the wall clock";
    Rig rig(context);
    const Phase first = measure(rig, clock, "the first call", Feed::Noise, random, 1);
    // Each phase judged as it ends: a module far over the budget costs no more time than that.
    double normal = 0.0;
    const auto judge = [&](const Phase& phase) {
        const double median = phase.median();
        const std::string numbers = "median " + milliseconds(median) + ", worst " +
                                    milliseconds(phase.worst()) + time + " over " +
                                    std::to_string(phase.calls.size()) + " calls";
        const std::string slower = normal == 0.0 ? ""
                                                 : ", " + times(median / std::max(normal, 1e-9)) +
                                                       " times the call with signal";
        const std::string call = callName(0, context.blockSize) + " " + phase.name;
        if (median > budget) {
            outcome.fail(call + " takes " + times(median / block) + " times real time: " + numbers +
                         slower + setting);
        } else if (const int over = phase.over(budget); over > 1 && clock.threadTime()) {
            // One call over the budget may be the machine's; more are the module's.
            outcome.fail(std::to_string(over) + " calls " + phase.name +
                         " over the budget: " + numbers + setting);
        } else if (median > budget / 4 || (over > 0 && clock.threadTime())) {
            outcome.warn(call + " near the budget: " + numbers + slower + setting);
        }
        if (normal == 0.0) normal = median;
        return outcome.passed;
    };
    if (!judge(measure(rig, clock, "with signal", Feed::Noise, random, Calls))) return outcome;
    // Only a first call slower than those after it is a fault of its own.
    if (first.worst() > budget) {
        const std::string took = "first call took " + milliseconds(first.worst()) + time +
                                 ", the ones after it a median of " + milliseconds(normal) +
                                 setting;
        if (clock.threadTime()) {
            outcome.fail(took);
            return outcome;
        }
        outcome.warn(took);
    }
    if (rig.signals().empty()) return outcome;
    if (!judge(measure(rig, clock, "on subnormal input", Feed::Subnormal, random, Calls))) {
        return outcome;
    }
    measure(rig, clock, "", Feed::Noise, random, SignalCalls);
    judge(measure(rig, clock, "on silence after a signal", Feed::Silence, random, Calls));
    return outcome;
}

}  // namespace

const std::vector<Check>& costChecks() {
    static const std::vector<Check> checks = {
        {"real-time", "CPU time per process call within --max-load of real time",
         checkRealTimeCost},
    };
    return checks;
}

}  // namespace audio_modules

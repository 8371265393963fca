#pragma once

// What the fault modules of both frames compute, one deliberate fault chosen by a macro:
// FAULT_SLOW (8.6 times slower than real time), FAULT_NEAR_BUDGET (at 0.3 of real time, which
// passes with a warning), FAULT_SUBNORMAL_SLOW (14 times slower while its state is subnormal),
// FAULT_FIRST_CALL_SLOW (a first call of 300 ms), FAULT_LEAKS (100 KiB and a descriptor kept per
// instance), FAULT_NAN_AT_ZERO and FAULT_NAN_AT_TOP (NaN with "Level" at exactly 0 V, its default,
// or 10 V, the top of its range), FAULT_RUNAWAY (a gain that runs away past the range),
// FAULT_NO_GUARD (arithmetic in the caller's rounding and precision) and FAULT_DIVIDES_BY_ZERO (a
// division by zero that only a caller's unmasked exception turns into a trap). Without
// FAULT_NO_GUARD or FAULT_DIVIDES_BY_ZERO, every call computes in the module's own environment, as
// the project's modules do.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "FloatingPointGuard.h"

namespace audio_modules {

#if defined(FAULT_NO_GUARD) || defined(FAULT_DIVIDES_BY_ZERO)
// Leaves the caller's environment as it is.
struct FaultEnvironment {
    FaultEnvironment() {}
};
#else
using FaultEnvironment = fp::NearestEnvironment;
#endif

// The pins' texts: a signal in, a control with a range of 0 to 10 V, a signal out.
constexpr const char* LevelRange = "10,0";
#if defined(FAULT_NAN_AT_ZERO)
constexpr const char* LevelDefault = "0";
#else
constexpr const char* LevelDefault = "5";
#endif

inline double threadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Spends `seconds` of the thread's CPU time.
inline void burn(double seconds) {
    const double end = threadSeconds() + seconds;
    while (threadSeconds() < end) {
    }
}

#if defined(FAULT_LEAKS)
inline char* volatile lastKept = nullptr;
#endif

class LevelFault {
public:
    void open() {
#if defined(FAULT_LEAKS)
        char* kept = new char[100 * 1024];
        std::memset(kept, 1, 100 * 1024);
        lastKept = kept;  // seen from outside, so that the allocation stays
        const int descriptor = ::open("/dev/null", O_RDONLY);
        static_cast<void>(descriptor);
#endif
    }

    void process(const float* in, const float* level, float* out, int32_t start, int32_t count,
                 float rate) {
        const double seconds = count / static_cast<double>(rate);
#if defined(FAULT_SLOW)
        burn(8.6 * seconds);
#elif defined(FAULT_NEAR_BUDGET)
        burn(0.3 * seconds);
#elif defined(FAULT_FIRST_CALL_SLOW)
        if (calls_++ == 0) burn(0.3);
#elif defined(FAULT_SUBNORMAL_SLOW)
        bool subnormal = false;
#endif
        for (int32_t i = start; i < start + count; ++i) {
            float gain = level[i];
#if defined(FAULT_NAN_AT_ZERO)
            gain = level[i] / level[i];  // 0/0 at 0 V
#elif defined(FAULT_NAN_AT_TOP)
            gain = (1.0f - level[i]) / (1.0f - level[i]);  // 0/0 at 10 V
#elif defined(FAULT_RUNAWAY)
            if (gain > 1.0f) gain = 1.0f + 10000.0f * (gain - 1.0f);
#else
            gain = std::fmin(std::fabs(gain), 1.0f);
#endif
            float value = in[i] * gain;
#if defined(FAULT_SUBNORMAL_SLOW)
            state_ = 0.5f * state_ + value;
            subnormal = subnormal || std::fpclassify(state_) == FP_SUBNORMAL;
            value = state_;
#elif defined(FAULT_NO_GUARD)
            // 1e-12 is lost at 24-bit precision; 0.1 rounds with the caller's rounding.
            const long double nudged = static_cast<long double>(value) + 1e-12L;
            value = value * 0.1f + static_cast<float>((nudged - value) * 1e9L);
#elif defined(FAULT_DIVIDES_BY_ZERO)
            volatile float zero = 0.0f;
            spare_ = value / zero;
#endif
            out[i] = value;
        }
#if defined(FAULT_SUBNORMAL_SLOW)
        burn((subnormal ? 14 * 0.05 : 0.05) * seconds);
#endif
        static_cast<void>(seconds);
    }

private:
    int calls_ = 0;
    float state_ = 0.0f;
    volatile float spare_ = 0.0f;
};

}  // namespace audio_modules

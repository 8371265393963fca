#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace audio_modules {

// The floating-point environment a module computes in, whatever its caller's. A guard made at
// every way into a library saves the caller's whole state (x87 control word and exception
// flags, MXCSR), masks every exception, turns flush-to-zero and denormals-are-zero off, runs
// the x87 at 64-bit precision rounding to nearest and SSE rounding as the template says; its
// end hands back exactly the caller's state, with no exception left pending.
//
// float and double arithmetic runs on SSE on both platforms (i686 builds use -mfpmath=sse);
// long double runs on the x87. The registers are switched only where the caller's words differ
// from what is wanted: loading an equal word costs next to nothing, and a change of the
// exception masks far more than any other switch. In a caller's environment that masks every
// exception a guard costs about 20 ns, against some 190 for a fegetenv/fesetenv pair
// (bench/README.md).

namespace fp {

constexpr uint32_t SseFlags = 0x003F;
constexpr uint32_t SseDenormalsAreZero = 0x0040;
constexpr uint32_t SseExceptionMasks = 0x1F80;
constexpr uint32_t SseRoundingMask = 0x6000;
constexpr uint32_t SseFlushToZero = 0x8000;

#if defined(__i386__) || defined(__x86_64__)
constexpr uint16_t X87ExceptionMasks = 0x003F;
constexpr uint16_t X87PrecisionMask = 0x0300;  // all set: 64-bit precision
constexpr uint16_t X87RoundingMask = 0x0C00;   // clear: to nearest
// The status word's exception flags and stack fault, its error summary and busy bits.
constexpr uint16_t X87Flags = 0x007F;
constexpr uint16_t X87FlagsAndSummary = 0x80FF;

inline uint16_t x87ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

inline void setX87ControlWord(uint16_t word) {
    __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
}

inline uint16_t x87StatusWord() {
    uint16_t word;
    __asm__ volatile("fnstsw %0" : "=m"(word));
    return word;
}

// Loads a control word and exactly these flags (of X87FlagsAndSummary) through the whole
// environment, the only way to set flags; the stack's state stays as it is.
inline void setX87Environment(uint16_t control, uint16_t flags) {
    struct {
        uint16_t control, unused0, status, unused1;
        uint32_t rest[5];
    } environment;
    __asm__ volatile("fnstenv %0" : "=m"(environment) : : "memory");
    environment.control = control;
    environment.status = static_cast<uint16_t>((environment.status & ~X87FlagsAndSummary) |
                                               (flags & X87FlagsAndSummary));
    __asm__ volatile("fldenv %0" : : "m"(environment) : "memory");
}
#endif

enum class SseRounding : uint32_t { ToNearest = 0x0000, TowardZero = 0x6000 };

template <SseRounding rounding>
class ModuleEnvironment {
public:
    // The memory clobbers keep the scope's loads and stores between the switches.
    ModuleEnvironment() : mxcsr_(_mm_getcsr()) {
        const uint32_t wanted =
            (mxcsr_ & ~(SseRoundingMask | SseFlushToZero | SseDenormalsAreZero)) |
            SseExceptionMasks | static_cast<uint32_t>(rounding);
        if (wanted != mxcsr_) _mm_setcsr(wanted);
#if defined(__i386__) || defined(__x86_64__)
        x87Control_ = x87ControlWord();
        x87Status_ = x87StatusWord();
        // A flag the caller left unmasked is an exception pending for its own next x87
        // instruction; cleared without a wait, so that it does not fire in here.
        if ((x87Status_ & ~x87Control_ & X87ExceptionMasks) != 0) {
            __asm__ volatile("fnclex" : : : "memory");
        }
        const uint16_t control = static_cast<uint16_t>(
            (x87Control_ & ~(X87RoundingMask | X87PrecisionMask | X87ExceptionMasks)) |
            X87PrecisionMask | X87ExceptionMasks);
        if (control != x87Control_) setX87ControlWord(control);
#endif
    }

    // Loading a word equal to the register's costs less than reading the register to compare.
    ~ModuleEnvironment() {
#if defined(__i386__) || defined(__x86_64__)
        const uint16_t status = x87StatusWord();
        if (((status ^ x87Status_) & X87Flags) == 0) {
            setX87ControlWord(x87Control_);
        } else if ((x87Status_ & X87Flags) != 0) {
            // The caller had flags raised of its own: exactly those come back.
            setX87Environment(x87Control_, x87Status_);
        } else {
            // Cleared before the caller's word can unmask one of them: nothing raised in here
            // may fire in the caller.
            __asm__ volatile("fnclex" : : : "memory");
            setX87ControlWord(x87Control_);
        }
#endif
        _mm_setcsr(mxcsr_);
    }

    ModuleEnvironment(const ModuleEnvironment&) = delete;
    ModuleEnvironment& operator=(const ModuleEnvironment&) = delete;

private:
#if defined(__i386__) || defined(__x86_64__)
    uint16_t x87Control_;
    uint16_t x87Status_;
#endif
    uint32_t mxcsr_;
};

// Every way into a module: dispatch, events, exports, static initialisation.
using NearestEnvironment = ModuleEnvironment<SseRounding::ToNearest>;
// The process functions that round toward zero (wave_player, soft_distortion).
using TowardZeroEnvironment = ModuleEnvironment<SseRounding::TowardZero>;

}  // namespace fp

}  // namespace audio_modules

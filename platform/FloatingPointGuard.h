#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace audio_modules {

// Scoped changes of the floating-point environment. Each guard saves the caller's state when
// it is made and restores exactly that state when it ends, so a module never leaves the
// host's environment changed, whatever path the call takes.
//
// float and double arithmetic runs on SSE on both platforms (i686 builds use -mfpmath=sse),
// so rounding is switched in MXCSR alone; that costs a few nanoseconds, against some 150 for
// a full fegetenv/fesetenv pair.

namespace fp {

constexpr uint32_t SseRoundingMask = 0x6000;
constexpr uint32_t SseRoundTowardZero = 0x6000;
constexpr uint32_t SseRoundToNearest = 0x0000;
constexpr uint32_t SseExceptionMasks = 0x1F80;

// Rounds every SSE operation of its scope toward zero, with every exception masked.
class RoundTowardZero {
public:
    RoundTowardZero() : saved_(_mm_getcsr()) {
        _mm_setcsr((saved_ & ~SseRoundingMask) | SseRoundTowardZero | SseExceptionMasks);
    }
    ~RoundTowardZero() { _mm_setcsr(saved_); }
    RoundTowardZero(const RoundTowardZero&) = delete;
    RoundTowardZero& operator=(const RoundTowardZero&) = delete;

private:
    uint32_t saved_;
};

// Rounds every SSE operation of its scope to nearest, for work whose result must not depend
// on the mode the caller happens to run in (tables built at open).
class RoundToNearest {
public:
    RoundToNearest() : saved_(_mm_getcsr()) {
        _mm_setcsr((saved_ & ~SseRoundingMask) | SseRoundToNearest);
    }
    ~RoundToNearest() { _mm_setcsr(saved_); }
    RoundToNearest(const RoundToNearest&) = delete;
    RoundToNearest& operator=(const RoundToNearest&) = delete;

private:
    uint32_t saved_;
};

#if defined(__i386__) || defined(__x86_64__)
// Runs long double arithmetic of its scope at the x87's full 64-bit precision. Threads that
// Windows creates start at 53 bits, which would silently drop the extra bits.
class ExtendedPrecision {
public:
    // The memory clobbers keep the block's loads and stores between the two switches.
    ExtendedPrecision() {
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        uint16_t word = static_cast<uint16_t>(saved_ | X87PrecisionMask);
        __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
    }
    ~ExtendedPrecision() { __asm__ volatile("fldcw %0" : : "m"(saved_) : "memory"); }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

    static constexpr uint16_t X87PrecisionMask = 0x0300;

private:
    uint16_t saved_;
};

inline uint16_t x87ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

inline void setX87ControlWord(uint16_t word) {
    __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
}
#endif

}  // namespace fp

}  // namespace audio_modules

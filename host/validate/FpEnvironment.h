#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FloatingPointGuard.h"

namespace audio_modules {

// The caller's floating-point state: MXCSR's controls and its sticky exception flags, and the
// x87 control word. A call may raise flags; it must neither change a control nor clear a flag
// the caller had raised.
struct FpEnvironment {
    static constexpr uint32_t MxcsrFlags = 0x3F;
    uint32_t mxcsr = 0;  // the controls
    uint32_t flags = 0;  // the sticky exception flags
    uint16_t x87 = 0;

    static FpEnvironment current() {
        const uint32_t csr = _mm_getcsr();
        return {csr & ~MxcsrFlags, csr & MxcsrFlags, fp::x87ControlWord()};
    }
    void install() const {
        _mm_setcsr(mxcsr | flags);
        fp::setX87ControlWord(x87);
    }
    // Whether `after`, the state after a call, kept what the call had to keep of this one.
    bool keptBy(const FpEnvironment& after) const {
        return mxcsr == after.mxcsr && x87 == after.x87 && (flags & ~after.flags) == 0;
    }
    // In words: "SSE: FTZ and DAZ set, rounding toward zero, overflow unmasked; x87: 24-bit
    // precision, rounding to nearest, exceptions masked", and the flags raised.
    std::string describe() const {
        const uint32_t sseMasks = (mxcsr & fp::SseExceptionMasks) >> 7;
        std::string text = "SSE: ";
        const bool ftz = (mxcsr & fp::SseFlushToZero) != 0;
        const bool daz = (mxcsr & fp::SseDenormalsAreZero) != 0;
        if (ftz || daz) text += ftz && daz ? "FTZ and DAZ set, " : ftz ? "FTZ set, " : "DAZ set, ";
        text += rounding((mxcsr & fp::SseRoundingMask) >> 13) + ", " + masks(sseMasks);
        text += "; x87: " + precision((x87 & fp::X87PrecisionMask) >> 8) + ", " +
                rounding((x87 & fp::X87RoundingMask) >> 10) + ", " +
                masks(x87 & fp::X87ExceptionMasks);
        if (flags != 0) text += "; SSE flags raised: " + exceptions(flags);
        return text;
    }

private:
    // Exceptions by bit, in the order both units give them.
    static std::string exceptions(uint32_t bits) {
        static const char* const names[] = {"invalid",  "denormal",  "zero-divide",
                                            "overflow", "underflow", "inexact"};
        std::string list;
        int count = 0, listed = 0;
        for (int bit = 0; bit < 6; ++bit) count += (bits >> bit) & 1;
        for (int bit = 0; bit < 6; ++bit) {
            if (((bits >> bit) & 1) == 0) continue;
            ++listed;
            list += std::string(listed == 1 ? "" : listed == count ? " and " : ", ") + names[bit];
        }
        return list;
    }
    static std::string masks(uint32_t masked) {
        const uint32_t unmasked = ~masked & 0x3F;
        if (unmasked == 0) return "exceptions masked";
        if (unmasked == 0x3F) return "every exception unmasked";
        return exceptions(unmasked) + " unmasked";
    }
    static std::string rounding(uint32_t code) {
        static const char* const names[] = {"rounding to nearest", "rounding down", "rounding up",
                                            "rounding toward zero"};
        return names[code & 3];
    }
    static std::string precision(uint32_t code) {
        static const char* const names[] = {"24-bit precision", "reserved precision code 1",
                                            "53-bit precision", "64-bit precision"};
        return names[code & 3];
    }
};

}  // namespace audio_modules

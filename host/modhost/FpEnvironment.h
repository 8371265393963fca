#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FloatingPointGuard.h"

namespace audio_modules {

// The caller's floating-point control state: MXCSR without its sticky exception flags, and
// the x87 control word. Arithmetic may raise flags; it must not change the controls.
struct FpEnvironment {
    static constexpr uint32_t MxcsrFlags = 0x3F;
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;

    static FpEnvironment current() { return {_mm_getcsr() & ~MxcsrFlags, fp::x87ControlWord()}; }
    void install() const {
        _mm_setcsr(mxcsr);
        fp::setX87ControlWord(x87);
    }
    bool operator==(const FpEnvironment& other) const {
        return mxcsr == other.mxcsr && x87 == other.x87;
    }
    bool operator!=(const FpEnvironment& other) const { return !(*this == other); }
    std::string describe() const {
        char text[48];
        std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 0x%04X", mxcsr, x87);
        return text;
    }
};

}  // namespace audio_modules

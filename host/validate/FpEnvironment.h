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
    std::string describe() const {
        char text[64];
        std::snprintf(text, sizeof text, "MXCSR 0x%04X (flags 0x%02X), x87 0x%04X", mxcsr, flags,
                      x87);
        return text;
    }
};

}  // namespace audio_modules

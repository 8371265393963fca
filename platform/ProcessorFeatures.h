#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace audio_modules {

namespace cpu {

// Whether the processor has AVX2 and the system saves the wide registers on a switch: the
// test of every loop with an AVX2 variant. Asked of the processor directly: the compiler's
// built-in test brings a start-up routine that questions it at length (slow in a virtual
// machine) wherever it is linked.
inline bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return false;
    }
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6u) != 0x6u) return false;  // the SSE and AVX state
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
#else
    return false;
#endif
}

// Whether the processor has fused multiply-add (of the AVX family's encoding).
inline bool hasFma() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return hasAvx2() && __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_FMA) != 0;
#else
    return false;
#endif
}

// Whether the processor has AVX-512F and the system saves its registers as well.
inline bool hasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    if (!hasAvx2()) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0xE0u) != 0xE0u) return false;  // the mask registers and all 32 wide registers
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX512F) != 0;
#else
    return false;
#endif
}

}  // namespace cpu

}  // namespace audio_modules

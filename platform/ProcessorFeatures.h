#pragma once

namespace audio_modules {

namespace cpu {

// Whether the processor has AVX2, and the system saves the wide registers too: the test of
// every module loop with an AVX2 variant.
inline bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace cpu

}  // namespace audio_modules

#pragma once

#include <cstdint>

namespace audio_modules {

// The speed table shared by every instance of the library: entry i holds
// 2^((i/256 − 1)·10 − 5), one volt per octave from −10 V (entry 0) to +10 V (entry 512), with
// 5 V (entry 384) at the recorded speed.
class PitchTable {
public:
    static constexpr int32_t Size = 513;

    // The entries, in static storage: built when the library is loaded, before any of its
    // functions can be called, and kept until it is unloaded.
    static const float* entries();
    // Computes the `Size` entries into `out`, rounding to nearest whatever the caller's mode.
    static void compute(float* out);
};

}  // namespace audio_modules

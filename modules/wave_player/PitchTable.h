#pragma once

#include <cstdint>

namespace audio_modules {

// The speed table shared by every instance of the library: entry i holds
// 2^((i/256 − 1)·10 − 5), one volt per octave from −10 V (entry 0) to +10 V (entry 512), with
// 5 V (entry 384) at the recorded speed.
class PitchTable {
public:
    static constexpr int32_t Size = 513;
    // Entries per unit of the "Pitch" signal, 10 V.
    static constexpr float EntriesPerUnit = 256.0f;

    // The entries, in static storage: built when the library is loaded, before any of its
    // functions can be called, and kept until it is unloaded.
    static const float* entries();
    // Computes the `Size` entries into `out`, rounding to nearest whatever the caller's mode.
    static void compute(float* out);

    // Frames per sample at a "Pitch" value with equal file and host rates: the entries, linear
    // between them. False where the value has no segment: from 10 V up, from about −10.04 V
    // down, NaN. Between −10.04 V and −10 V the first segment extends below entry 0.
    static bool speed(float pitch, double& speed) {
        const float x = (pitch + 1.0f) * EntriesPerUnit;
        // Entry n + 1 must exist.
        if (!(x > -1.0f && x < Size - 1.0f)) return false;
        const int32_t n = static_cast<int32_t>(x);
        const float fraction = x - static_cast<float>(n);
        const float* table = entries();
        speed = table[n] + (static_cast<double>(table[n + 1]) - table[n]) * fraction;
        return true;
    }
};

}  // namespace audio_modules

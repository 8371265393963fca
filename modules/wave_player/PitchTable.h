#pragma once

#include <cstdint>

// The speed table shared by every instance of the library: entry i holds
// 2^((i/256 − 1)·10 − 5), one volt per octave from −10 V (entry 0) to +10 V (entry 512), with
// 5 V (entry 384) at the recorded speed. It exists while at least one opened instance lives.
class PitchTable {
public:
    static constexpr int32_t size = 513;

    // Counts one more user; the first one builds the table.
    static void acquire();
    // Counts one user less; the last one frees the table.
    static void release();
    // The entries, or null while nobody uses the table.
    static const float* entries();
};

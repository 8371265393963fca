#pragma once

#include <cstdint>

// The speed table shared by every instance of the library: entry i holds
// 2^((i/256 − 1)·10 − 5), one volt per octave from −10 V (entry 0) to +10 V (entry 512), with
// 5 V (entry 384) at the recorded speed.
class PitchTable {
public:
    static constexpr int32_t size = 513;

    // The entries. The first call, on whichever thread, builds them in static storage; they
    // stay while the library is loaded, so no allocation can fail and no user can see them go.
    static const float* entries();
};

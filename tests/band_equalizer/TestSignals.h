/*
 * Fills float vectors for tests; equal arguments give equal samples.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace audio_modules {

// Reproducible white noise, uniform in [−amplitude, amplitude).
inline std::vector<float> noise(size_t length, float amplitude = 0.5f, uint32_t seed = 12345) {
    std::vector<float> x(length);
    uint32_t state = seed;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits over 2^23 lie in [0, 2), exact in a float.
        v = (static_cast<float>(state >> 8) / 8388608.0f - 1.0f) * amplitude;
    }
    return x;
}

inline std::vector<float> impulse(size_t length) {
    std::vector<float> x(length, 0.0f);
    // Needs a length of at least 1.
    x[0] = 1.0f;
    return x;
}

}  // namespace audio_modules

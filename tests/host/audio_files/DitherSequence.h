#pragma once

#include <cstdint>
#include <vector>

namespace audio_modules {

// modhost's dither as the one sequence it stands for, a value at a time: for each sample the
// sum of two uniform values of an xorshift32 sequence from a fixed seed, less one, in 16-bit
// steps.
inline std::vector<float> ditherSequence(size_t count) {
    uint32_t state = 0x2545F491u;
    auto uniform = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    };
    std::vector<float> noise(count);
    for (float& value : noise) {
        const float first = uniform();
        value = (first + uniform() - 1.0f) * (1.0f / 32767.0f);
    }
    return noise;
}

}  // namespace audio_modules

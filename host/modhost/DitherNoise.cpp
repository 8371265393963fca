#include "DitherNoise.h"

#include <algorithm>
#include <array>

namespace audio_modules {

namespace {

constexpr int Lanes = 16;           // four SSE2 registers of steps in flight
constexpr int ValuesPerLane = 512;  // noise values, two steps each
constexpr int StepsPerLane = 2 * ValuesPerLane;
constexpr int StepsPerLaneLog2 = 10;
static_assert(StepsPerLane == 1 << StepsPerLaneLog2);

using Words = uint32_t __attribute__((vector_size(4 * Lanes)));
using Ints = int32_t __attribute__((vector_size(4 * Lanes)));
using Floats = float __attribute__((vector_size(4 * Lanes)));

uint32_t step(uint32_t state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The same step on every lane. (The lanes go by reference: passed by value they would change
// the ABI.)
void step(Words& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
}

// A linear map of states, by its image of each bit.
using BitMap = std::array<uint32_t, 32>;

uint32_t apply(const BitMap& map, uint32_t state) {
    uint32_t image = 0;
    for (int bit = 0; bit < 32; ++bit) image ^= map[bit] & (0u - ((state >> bit) & 1u));
    return image;
}

// The step is linear over bits, so the steps of one lane are one map: the step's, squared
// StepsPerLaneLog2 times.
const BitMap& laneJump() {
    static const BitMap jump = [] {
        BitMap map;
        for (int bit = 0; bit < 32; ++bit) map[bit] = step(1u << bit);
        for (int i = 0; i < StepsPerLaneLog2; ++i) {
            BitMap squared;
            for (int bit = 0; bit < 32; ++bit) squared[bit] = apply(map, map[bit]);
            map = squared;
        }
        return map;
    }();
    return jump;
}

}  // namespace

DitherNoise::DitherNoise() : noise_(Lanes * ValuesPerLane), next_(noise_.size()) {}

void DitherNoise::refill() {
    Words lanes;
    for (int lane = 0; lane < Lanes; ++lane) {
        lanes[lane] = state_;
        state_ = apply(laneJump(), state_);
    }
    for (int i = 0; i < ValuesPerLane; ++i) {
        // Each uniform value is the top 24 bits of a state times 2^-24. Their sum in single
        // precision is the integers' sum, exact, rounded once, times 2^-24: so it is.
        step(lanes);
        const Words first = lanes >> 8;
        step(lanes);
        const Words sum = first + (lanes >> 8);
        const Floats uniforms = __builtin_convertvector(reinterpret_cast<Ints>(sum), Floats);
        const Floats noise = (uniforms * (1.0f / 16777216.0f) - 1.0f) * (1.0f / 32767.0f);
        for (int lane = 0; lane < Lanes; ++lane) noise_[lane * ValuesPerLane + i] = noise[lane];
    }
    next_ = 0;
}

void DitherNoise::addTo(float* samples, int64_t count) {
    while (count > 0) {
        if (next_ == noise_.size()) refill();
        const int64_t n = std::min<int64_t>(count, noise_.size() - next_);
        const float* noise = noise_.data() + next_;
        for (int64_t i = 0; i < n; ++i) samples[i] += noise[i];
        next_ += n;
        samples += n;
        count -= n;
    }
}

}  // namespace audio_modules

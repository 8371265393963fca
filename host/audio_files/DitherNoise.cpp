#include "DitherNoise.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace audio_modules {

namespace {

constexpr int Lanes = 16;           // four SSE2 registers of steps in flight, or two AVX2 ones
constexpr int ValuesPerLane = 512;  // noise values, two steps each
constexpr int StepsPerLane = 2 * ValuesPerLane;
constexpr int StepsPerLaneLog2 = 10;
static_assert(StepsPerLane == 1 << StepsPerLaneLog2);

// Vectors of `Width` lanes, one register of the instruction set each loop is compiled for.
// (Spelt out per width: GCC drops the attribute from a type that depends on a parameter.)
template <int Width>
struct Vectors;

template <>
struct Vectors<4> {
    using Words = uint32_t __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(16)));
};

template <>
struct Vectors<8> {
    using Words = uint32_t __attribute__((vector_size(32)));
    using Ints = int32_t __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(32)));
};

// One xorshift32 step, of one state or of each lane of a vector of them. (Vectors go by
// reference: passed by value they would change the ABI.)
template <typename State>
[[gnu::always_inline]] inline void step(State& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
}

// Each lane's ValuesPerLane values, from its state on, into its stretch of `noise`.
template <int Width>
[[gnu::always_inline]] inline void drawLanes(const uint32_t* states, float* noise) {
    using Words = typename Vectors<Width>::Words;
    using Ints = typename Vectors<Width>::Ints;
    using Floats = typename Vectors<Width>::Floats;
    constexpr int Sets = Lanes / Width;
    Words lanes[Sets];
    std::memcpy(lanes, states, sizeof lanes);
    for (int i = 0; i < ValuesPerLane; ++i) {
        for (int set = 0; set < Sets; ++set) {
            // Each uniform value is the top 24 bits of a state times 2^-24. Their sum in single
            // precision is the integers' sum, exact, rounded once, times 2^-24: so it is.
            step(lanes[set]);
            const Words first = lanes[set] >> 8;
            step(lanes[set]);
            const Words sum = first + (lanes[set] >> 8);
            const Floats uniforms = __builtin_convertvector(reinterpret_cast<Ints>(sum), Floats);
            const Floats value = (uniforms * (1.0f / 16777216.0f) - 1.0f) * (1.0f / 32767.0f);
            for (int lane = 0; lane < Width; ++lane) {
                noise[(set * Width + lane) * ValuesPerLane + i] = value[lane];
            }
        }
    }
}

void drawLanesSse2(const uint32_t* states, float* noise) { drawLanes<4>(states, noise); }

#if defined(__x86_64__) || defined(__i386__)
// Twice as wide, the same operations on each lane: the same bits.
__attribute__((target("avx2"))) void drawLanesAvx2(const uint32_t* states, float* noise) {
    drawLanes<8>(states, noise);
}
#endif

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
        for (int bit = 0; bit < 32; ++bit) {
            map[bit] = 1u << bit;
            step(map[bit]);
        }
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

DitherNoise::DitherNoise(Loop loop)
    : draw_(&drawLanesSse2), noise_(Lanes * ValuesPerLane), next_(noise_.size()) {
#if defined(__x86_64__) || defined(__i386__)
    if (loop == Loop::Avx2) draw_ = &drawLanesAvx2;
#else
    (void)loop;
#endif
}

void DitherNoise::refill() {
    uint32_t states[Lanes];
    for (uint32_t& lane : states) {
        lane = state_;
        state_ = apply(laneJump(), state_);
    }
    draw_(states, noise_.data());
    next_ = 0;
}

void DitherNoise::addClipped(const float* from, float* to, int64_t count) {
    while (count > 0) {
        if (next_ == noise_.size()) refill();
        const int64_t n = std::min<int64_t>(count, noise_.size() - next_);
        const float* noise = noise_.data() + next_;
        for (int64_t i = 0; i < n; ++i) to[i] = std::clamp(from[i] + noise[i], -1.0f, 1.0f);
        next_ += n;
        from += n;
        to += n;
        count -= n;
    }
}

}  // namespace audio_modules

#include "SteadyLoop.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SampleWindow.h"

namespace audio_modules {

namespace {

// The stretch on locals, which stay in registers across the stores of the outputs.
struct Steady : SteadyLoop::Stretch {
    explicit Steady(const SteadyLoop::Stretch& s) : Stretch(s) {}

    bool plays(double position) const { return low <= position && position < high; }

    // One sample: the window read at the position, then the advance and its outputs.
    void playOne(double& position, int32_t j) const {
        const double offset = position - windowStart;
        const int32_t entry = static_cast<int32_t>(offset);
        SampleWindow::interpolate(windowL, windowR, entry, offset - entry, left[j], right[j]);
        position += step;
        filePos[j] = static_cast<float>(position * positionScale);
        playLength[j] = length;
    }

    // Two samples, each lane taking the steps of playOne, the positions still added one by
    // one.
    void playTwo(double& position, int32_t j) const {
        const double first = position;
        const double second = first + step;
        const double third = second + step;
        const __m128d offset = _mm_sub_pd(_mm_set_pd(second, first), _mm_set1_pd(windowStart));
        const __m128i entry = _mm_cvttpd_epi32(offset);
        const __m128d fraction = _mm_sub_pd(offset, _mm_cvtepi32_pd(entry));
        const int32_t e0 = _mm_cvtsi128_si32(entry);
        const int32_t e1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(entry, 1));
        // Frames e and e + 1 of a channel for both samples: [e0, e1, e0 + 1, e1 + 1].
        auto frames = [&](const float* channel) {
            return _mm_unpacklo_ps(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(channel + e0))),
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(channel + e1))));
        };
        auto interpolated = [&](__m128 both) {
            const __m128d from = _mm_cvtps_pd(both);
            const __m128d to = _mm_cvtps_pd(_mm_movehl_ps(both, both));
            return _mm_castps_si128(
                _mm_cvtpd_ps(_mm_add_pd(from, _mm_mul_pd(_mm_sub_pd(to, from), fraction))));
        };
        auto storeTwo = [](float* to, __m128i pair) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), pair);
        };
        storeTwo(left + j, interpolated(frames(windowL)));
        storeTwo(right + j, interpolated(frames(windowR)));
        const __m128d advanced = _mm_set_pd(third, second);
        storeTwo(filePos + j,
                 _mm_castps_si128(_mm_cvtpd_ps(_mm_mul_pd(advanced, _mm_set1_pd(positionScale)))));
        storeTwo(playLength + j, _mm_castps_si128(_mm_set1_ps(length)));
        position = third;
    }
};

int32_t playPairs(const Steady& s, double& position, int32_t j, int32_t end) {
    for (; j + 1 < end && s.plays(position) && s.plays(position + s.step); j += 2) {
        s.playTwo(position, j);
    }
    for (; j < end && s.plays(position); ++j) s.playOne(position, j);
    return j;
}

// Clears the upper halves of the wide registers after an AVX2 loop. Code of the SSE2 encoding
// that runs while they hold values is many times slower on this processor, and the compiler
// does not always clear them on its own (at -O2 it left the short loops without).
__attribute__((target("avx2"))) inline void leaveWideRegisters() { _mm256_zeroupper(); }

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// heldUntil from sample k on, all samples from i + 1 to k known to hold: the six inputs
// compared four samples at a time.
int32_t heldFrom(SteadyLoop::Inputs inputs, int32_t i, int32_t k, int32_t end) {
    __m128i held[SteadyLoop::InputCount];
    for (int32_t p = 0; p < SteadyLoop::InputCount; ++p) {
        held[p] = _mm_set1_epi32(static_cast<int32_t>(bitsOf(inputs[p][i])));
    }
    for (; k <= end - 4; k += 4) {
        __m128i same = _mm_set1_epi32(-1);
        for (int32_t p = 0; p < SteadyLoop::InputCount; ++p) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs[p] + k));
            same = _mm_and_si128(same, _mm_cmpeq_epi32(four, held[p]));
        }
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
    }
    for (; k < end; ++k) {
        for (int32_t p = 0; p < SteadyLoop::InputCount; ++p) {
            if (bitsOf(inputs[p][k]) != bitsOf(inputs[p][i])) return k;
        }
    }
    return k;
}

// The exponent of the lowest bit set in a normal double; false for any other value.
bool lowestBit(double value, int32_t& exponent) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF) return false;
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    exponent = biased - 1075 + __builtin_ctzll(significand);
    return true;
}

// Whether every position + k·step for k up to count is a double: all are multiples of the
// lowest bit of position and step, so those below 2^53 such bits are. Then each addition of
// the step is exact, and position + k·step computed at once gives the bits of k additions in
// turn, whatever the rounding mode.
bool additionsAreExact(double position, double step, int32_t count) {
    int32_t quantum;
    if (!lowestBit(step, quantum)) return false;
    int32_t ofPosition;
    if (position != 0.0) {
        if (!lowestBit(position, ofPosition)) return false;
        quantum = std::min(quantum, ofPosition);
    }
    // The sum rounds down by far less than the factor of 2 kept in hand. 2^(52 + quantum) is
    // a normal double for every lowest bit of a normal one, up to 2^1023.
    const double farthest = std::fabs(position) + count * std::fabs(step);
    const uint64_t limitBits = static_cast<uint64_t>(std::min(52 + quantum, 1023) + 1023) << 52;
    double limit;
    std::memcpy(&limit, &limitBits, sizeof limit);
    return farthest <= limit;
}

// Frames e and e + 1 of a channel, side by side.
inline __m128 framePair(const float* channel, int32_t e) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(channel + e)));
}

// Four lanes' frames e and e + 1, lanes 0 and 1 in `first`, 2 and 3 in `second` (each as
// unpacked from two framePairs), interpolated as playOne does.
__attribute__((target("avx2"))) inline __m128 interpolatedFour(__m128 first, __m128 second,
                                                               __m256d fraction) {
    const __m256d from = _mm256_cvtps_pd(_mm_movelh_ps(first, second));
    const __m256d to = _mm256_cvtps_pd(_mm_movehl_ps(second, first));
    return _mm256_cvtpd_ps(_mm256_add_pd(from, _mm256_mul_pd(_mm256_sub_pd(to, from), fraction)));
}

// Four samples a step: each lane takes the steps of playOne, the positions added one by one.
// The target adds no fused multiply-add, nor does -ffp-contract=off. On i686, whose eight
// vector registers make the lanes spill, still faster than the pairs.
__attribute__((target("avx2"))) int32_t playQuads(const SteadyLoop::Stretch& stretch,
                                                  double& position, int32_t j, int32_t end) {
    const Steady s(stretch);
    const __m256d windowStart = _mm256_set1_pd(s.windowStart);
    const __m256d scale = _mm256_set1_pd(s.positionScale);
    const __m128 length = _mm_set1_ps(s.length);
    double p = position;
    for (; j + 3 < end; j += 4) {
        const double p1 = p + s.step;
        const double p2 = p1 + s.step;
        const double p3 = p2 + s.step;
        // The positions move one way, so the first and the last bound them all.
        if (!(s.plays(p) && s.plays(p3))) break;
        const double next = p3 + s.step;
        const __m256d offset = _mm256_sub_pd(_mm256_set_pd(p3, p2, p1, p), windowStart);
        const __m128i entry = _mm256_cvttpd_epi32(offset);
        const __m256d fraction = _mm256_sub_pd(offset, _mm256_cvtepi32_pd(entry));
        // Both channels' frames lane by lane: one entry in hand at a time, not four, which
        // i686's few registers would spill.
        int32_t e = _mm_cvtsi128_si32(entry);
        __m128 left01 = framePair(s.windowL, e), right01 = framePair(s.windowR, e);
        e = _mm_extract_epi32(entry, 1);
        left01 = _mm_unpacklo_ps(left01, framePair(s.windowL, e));
        right01 = _mm_unpacklo_ps(right01, framePair(s.windowR, e));
        e = _mm_extract_epi32(entry, 2);
        __m128 left23 = framePair(s.windowL, e), right23 = framePair(s.windowR, e);
        e = _mm_extract_epi32(entry, 3);
        left23 = _mm_unpacklo_ps(left23, framePair(s.windowL, e));
        right23 = _mm_unpacklo_ps(right23, framePair(s.windowR, e));
        _mm_storeu_ps(s.left + j, interpolatedFour(left01, left23, fraction));
        _mm_storeu_ps(s.right + j, interpolatedFour(right01, right23, fraction));
        const __m256d advanced = _mm256_set_pd(next, p3, p2, p1);
        _mm_storeu_ps(s.filePos + j, _mm256_cvtpd_ps(_mm256_mul_pd(advanced, scale)));
        _mm_storeu_ps(s.playLength + j, length);
        p = next;
    }
    leaveWideRegisters();
    position = p;
    return playPairs(s, position, j, end);
}

// Entries entry … entry + 3 of a channel (forward) or entry … entry − 3 (backward), in the
// order of play.
template <bool forward>
__attribute__((target("avx2"))) inline __m256d fourEntries(const float* channel, int32_t entry) {
    if (forward) return _mm256_cvtps_pd(_mm_loadu_ps(channel + entry));
    const __m128 reversed = _mm_loadu_ps(channel + entry - 3);
    return _mm256_cvtps_pd(_mm_shuffle_ps(reversed, reversed, _MM_SHUFFLE(0, 1, 2, 3)));
}

template <bool forward>
__attribute__((target("avx2"))) inline __m128 interpolatedRun(const float* channel, int32_t entry,
                                                              __m256d fraction) {
    const __m256d from = fourEntries<forward>(channel, entry);
    const __m256d to = fourEntries<forward>(channel, entry + 1);
    return _mm256_cvtpd_ps(_mm256_add_pd(from, _mm256_mul_pd(_mm256_sub_pd(to, from), fraction)));
}

// playQuads for a step of +1 (forward) or −1 whose additions are exact (additionsAreExact).
// Each offset from the window's start is then exact as well (a multiple of the positions'
// lowest bit, and no larger than the position), so the entries follow one another from the first
// sample's and every sample has its fraction: four samples read their frames in two loads per
// channel.
template <bool forward>
__attribute__((target("avx2"))) int32_t playUnitSteps(const SteadyLoop::Stretch& stretch,
                                                      double& position, int32_t j, int32_t end) {
    const Steady s(stretch);
    constexpr int32_t direction = forward ? 1 : -1;
    double p = position;
    if (j + 3 < end && s.plays(p) && s.plays(p + 3.0 * direction)) {
        const double offset = p - s.windowStart;
        int32_t entry = static_cast<int32_t>(offset);
        const __m256d fraction = _mm256_set1_pd(offset - entry);
        const __m256d steps =
            _mm256_set_pd(4.0 * direction, 3.0 * direction, 2.0 * direction, 1.0 * direction);
        const __m256d scale = _mm256_set1_pd(s.positionScale);
        const __m128 length = _mm_set1_ps(s.length);
        do {
            _mm_storeu_ps(s.left + j, interpolatedRun<forward>(s.windowL, entry, fraction));
            _mm_storeu_ps(s.right + j, interpolatedRun<forward>(s.windowR, entry, fraction));
            const __m256d advanced = _mm256_add_pd(_mm256_set1_pd(p), steps);
            _mm_storeu_ps(s.filePos + j, _mm256_cvtpd_ps(_mm256_mul_pd(advanced, scale)));
            _mm_storeu_ps(s.playLength + j, length);
            p += 4.0 * direction;
            entry += 4 * direction;
            j += 4;
        } while (j + 3 < end && s.plays(p) && s.plays(p + 3.0 * direction));
        leaveWideRegisters();
    }
    position = p;
    return playPairs(s, position, j, end);
}

}  // namespace

int32_t SteadyLoop::heldUntilSse2(Inputs inputs, int32_t i, int32_t end) {
    return heldFrom(inputs, i, i + 1, end);
}

// Eight samples a step, then heldFrom for the rest.
__attribute__((target("avx2"))) int32_t SteadyLoop::heldUntilAvx2(Inputs inputs, int32_t i,
                                                                  int32_t end) {
    __m256i held[InputCount];
    for (int32_t p = 0; p < InputCount; ++p) {
        held[p] = _mm256_set1_epi32(static_cast<int32_t>(bitsOf(inputs[p][i])));
    }
    int32_t k = i + 1;
    for (; k <= end - 8; k += 8) {
        __m256i same = _mm256_set1_epi32(-1);
        for (int32_t p = 0; p < InputCount; ++p) {
            const __m256i eight =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[p] + k));
            same = _mm256_and_si256(same, _mm256_cmpeq_epi32(eight, held[p]));
        }
        if (_mm256_movemask_epi8(same) != -1) break;
    }
    leaveWideRegisters();
    return heldFrom(inputs, i, k, end);
}

int32_t SteadyLoop::playSse2(const Stretch& stretch, double& position, int32_t j, int32_t end) {
    return playPairs(Steady(stretch), position, j, end);
}

int32_t SteadyLoop::playAvx2(const Stretch& stretch, double& position, int32_t j, int32_t end) {
    const double step = stretch.step;
    if (std::fabs(step) == 1.0 && additionsAreExact(position, step, end - j)) {
        return step > 0.0 ? playUnitSteps<true>(stretch, position, j, end)
                          : playUnitSteps<false>(stretch, position, j, end);
    }
    return playQuads(stretch, position, j, end);
}

}  // namespace audio_modules

#include "CheckedPipeline.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "ProcessorFeatures.h"

namespace audio_modules {

namespace checked {

namespace {

// The check. A section's output is y = single(S), S = nb2·x2 + nb0·x + nb1·x1 − na1·y1 − na2·y2,
// every coefficient and value a single, the sum rounded at each step to the x87's 64 bits (the
// guard's precision; 53 bits would do as well). Here S is summed in double, in another order,
// to Yd, and single(Yd) is kept when single(Yd − B) and single(Yd + B), each difference and sum
// rounded to double, have the same bits and B is finite, where
//   B = 2^-49·P,   P = |nb0·x| + |nb1·x1| + |nb2·x2| + |na1·y1| + |na2·y2|.
// Why that is enough:
// 1. A product of two singles has at most 48 bits and is 0 or lies within [2^-298, 2^256]: it
//    is exact in double and in extended, and no sum of them underflows or overflows.
// 2. Each of the four additions, in any order, errs by at most 2^-p of its result (p = 53 or
//    64), and each result is at most P·(1 + 2^-p)^3. So both Yd and the x87's Ye lie within
//    4·2^-53·(1 + 2^-50)·P of S: |Yd − Ye| ≤ 2^-50·(1 + 2^-50)·P.
// 3. B, computed from P's terms each scaled by 2^-49 (exactly), is at least 2^-49·P·(1 − 2^-51);
//    the difference and the sum, which err by at most 2^-53·(|Yd| + B) < 2^-52·P, still reach
//    past Ye on either side: Yd − B ≤ Ye ≤ Yd + B as rounded.
// 4. Rounding to single is monotonic (no flush to zero under the guard): when both ends round
//    to the same single, so does every value between them, Ye and Yd among them. That holds for
//    an overflow to infinity as well. Of zeros: ends rounding to +0 are +0 or above, so Ye is
//    above 0 or an exact 0 of nonzero terms, +0; ends rounding to −0 are −0 or below, and the
//    upper one is −0 only when every term is a zero, when Ye and Yd are the same sum of zeros,
//    whose sign does not depend on the order.
// 5. A term that is not finite makes B infinite or not a number: those outputs, and those whose
//    ends differ, come from BiquadSection::output.
constexpr double BoundScale = 0x1p-49;

constexpr int32_t SectionCount = 5;
// Section k works on sample i − Lag·k in step i: its input was made two steps before, so only
// its own recursion lies on the path from step to step.
constexpr int32_t Lag = 2;
constexpr int32_t Depth = Lag * (SectionCount - 1);
constexpr unsigned AllSections = (1u << SectionCount) - 1;

// One value of each section, three lanes to spare; loaded unaligned, as a stack may not keep
// 64-byte alignment (AddressSanitizer's does not).
struct Lanes {
    double v[8];
};

constexpr float FlushOffset = 1e-18f;

// The significand of a double rounded to the 24 bits of a single's: half a unit of the last
// kept bit added to the magnitude, the rest cleared. Within the normal range of singles that is
// rounding to nearest but for ties.
constexpr int64_t HalfUnit = int64_t{1} << 28;
constexpr int64_t KeptBits = ~((int64_t{1} << 29) - 1);
// How many steps round exactly after one whose rounding by the bits went wrong.
constexpr int32_t ExactStretch = 256;

// What a step's sections worked on, for the outputs the check left open.
struct StepValues {
    Lanes x, x1, x2, y1, y2, g;
};

// The outputs of the sections in `lanes` from BiquadSection::output; returns how many.
__attribute__((noinline, cold)) int32_t refine(const std::array<BiquadSection, 5>& sections,
                                               unsigned lanes, StepValues& s) {
    int32_t refined = 0;
    for (int32_t k = 0; k < SectionCount; ++k) {
        if ((lanes >> k & 1) == 0) continue;
        const auto single = [&](const Lanes& l) { return static_cast<float>(l.v[k]); };
        s.g.v[k] = BiquadSection::output(sections[k].normalised(), single(s.x), single(s.x1),
                                         single(s.x2), single(s.y1), single(s.y2));
        ++refined;
    }
    return refined;
}

}  // namespace

// Each instruction set's loop: its operations and the kernel compiled for its target.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace avx512 {
namespace {
// The operations of the loop, for CheckedPipelineLoop.h. Unmasked, in their masked forms with
// every lane set, which keep GCC 12 from warning of the undefined source of the unmasked ones.
struct Isa {
    using V = __m512d;
    static V load(const Lanes& l) { return _mm512_loadu_pd(l.v); }
    static void store(Lanes& l, V v) { _mm512_storeu_pd(l.v, v); }
    static V all(double x) { return _mm512_set1_pd(x); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static V abs(V a) { return _mm512_abs_pd(a); }
    static __m256 toSingle(V a) { return _mm512_maskz_cvtpd_ps(0xFF, a); }
    static V widened(__m256 a) { return _mm512_maskz_cvtps_pd(0xFF, a); }
    static V single(V a) { return widened(toSingle(a)); }
    // The significand rounded to 24 bits, half a unit up in magnitude.
    static V nearSingle(V a) {
        const __m512i bits = _mm512_add_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(HalfUnit));
        return _mm512_castsi512_pd(_mm512_and_epi64(bits, _mm512_set1_epi64(KeptBits)));
    }
    static unsigned sameBits(V a, V b) {
        return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
    }
    // The lanes below infinity: not NaN, not +∞.
    static unsigned belowInfinity(V a) {
        return _mm512_cmp_pd_mask(a, _mm512_set1_pd(__builtin_inf()), _CMP_LT_OQ);
    }
    // first in lane 0, lane k − 1 of a in lane k.
    static V shiftIn(V a, double first) {
        const __m512i from = _mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 8);
        return _mm512_permutex2var_pd(a, from, _mm512_set1_pd(first));
    }
    // Lanes of `lanes` from a, the others from b.
    static V select(unsigned lanes, V a, V b) {
        return _mm512_mask_mov_pd(b, static_cast<__mmask8>(lanes), a);
    }
    static double last(V a) {
        return _mm_cvtsd_f64(_mm256_castpd256_pd128(_mm512_maskz_extractf64x4_pd(0xF, a, 1)));
    }
    // The lanes where two vectors of singles have the same bits.
    static unsigned sameSingleBits(__m256 a, __m256 b) {
        const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
    }
};

#include "CheckedPipelineLoop.h"
}  // namespace
}  // namespace avx512
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace avx2 {
namespace {
struct Isa {
    struct V {
        __m256d low, high;
    };
    static V load(const Lanes& l) { return {_mm256_loadu_pd(l.v), _mm256_loadu_pd(l.v + 4)}; }
    static void store(Lanes& l, V v) {
        _mm256_storeu_pd(l.v, v.low);
        _mm256_storeu_pd(l.v + 4, v.high);
    }
    static V all(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
    static V add(V a, V b) { return {_mm256_add_pd(a.low, b.low), _mm256_add_pd(a.high, b.high)}; }
    static V sub(V a, V b) { return {_mm256_sub_pd(a.low, b.low), _mm256_sub_pd(a.high, b.high)}; }
    static V mul(V a, V b) { return {_mm256_mul_pd(a.low, b.low), _mm256_mul_pd(a.high, b.high)}; }
    static V fma(V a, V b, V c) {
        return {_mm256_fmadd_pd(a.low, b.low, c.low), _mm256_fmadd_pd(a.high, b.high, c.high)};
    }
    static V abs(V a) {
        const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
        return {_mm256_and_pd(a.low, magnitude), _mm256_and_pd(a.high, magnitude)};
    }
    static __m256 toSingle(V a) {
        return _mm256_set_m128(_mm256_cvtpd_ps(a.high), _mm256_cvtpd_ps(a.low));
    }
    static V widened(__m256 a) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))};
    }
    static V single(V a) {
        return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.low)), _mm256_cvtps_pd(_mm256_cvtpd_ps(a.high))};
    }
    static __m256d nearSingle(__m256d a) {
        const __m256i bits = _mm256_add_epi64(_mm256_castpd_si256(a), _mm256_set1_epi64x(HalfUnit));
        return _mm256_castsi256_pd(_mm256_and_si256(bits, _mm256_set1_epi64x(KeptBits)));
    }
    static V nearSingle(V a) { return {nearSingle(a.low), nearSingle(a.high)}; }
    static unsigned sameBits(V a, V b) {
        const __m256i low =
            _mm256_cmpeq_epi64(_mm256_castpd_si256(a.low), _mm256_castpd_si256(b.low));
        const __m256i high =
            _mm256_cmpeq_epi64(_mm256_castpd_si256(a.high), _mm256_castpd_si256(b.high));
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(low)) |
                                     _mm256_movemask_pd(_mm256_castsi256_pd(high)) << 4);
    }
    static unsigned belowInfinity(V a) {
        const __m256d infinity = _mm256_set1_pd(__builtin_inf());
        const int low = _mm256_movemask_pd(_mm256_cmp_pd(a.low, infinity, _CMP_LT_OQ));
        const int high = _mm256_movemask_pd(_mm256_cmp_pd(a.high, infinity, _CMP_LT_OQ));
        return static_cast<unsigned>(low | high << 4);
    }
    static V shiftIn(V a, double first) {
        const __m256d low = _mm256_permute4x64_pd(a.low, 0x93);    // lanes 3 0 1 2
        const __m256d high = _mm256_permute4x64_pd(a.high, 0x93);  // lanes 7 4 5 6
        return {_mm256_blend_pd(low, _mm256_set1_pd(first), 1), _mm256_blend_pd(high, low, 1)};
    }
    static __m256d laneMask(unsigned lanes) {
        const __m256i bits = _mm256_set_epi64x(8, 4, 2, 1);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(lanes), bits);
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, bits));
    }
    static V select(unsigned lanes, V a, V b) {
        return {_mm256_blendv_pd(b.low, a.low, laneMask(lanes)),
                _mm256_blendv_pd(b.high, a.high, laneMask(lanes >> 4))};
    }
    static double last(V a) { return _mm256_cvtsd_f64(a.high); }
    // The lanes where two vectors of singles have the same bits.
    static unsigned sameSingleBits(__m256 a, __m256 b) {
        const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
    }
};

#include "CheckedPipelineLoop.h"
}  // namespace
}  // namespace avx2
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool hasAvx2Loop() { return cpu::hasAvx2() && cpu::hasFma(); }
bool hasAvx512Loop() { return cpu::hasAvx512(); }

void runAvx2(std::array<BiquadSection, 5>& sections, const float* in, float* out, int32_t count,
             int64_t* extended) {
    avx2::runPipeline(sections, in, out, count, extended);
}

void runAvx512(std::array<BiquadSection, 5>& sections, const float* in, float* out, int32_t count,
               int64_t* extended) {
    avx512::runPipeline(sections, in, out, count, extended);
}

}  // namespace checked

}  // namespace audio_modules

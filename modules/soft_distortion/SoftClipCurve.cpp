#include "SoftClipCurve.h"

#include <immintrin.h>

#include "ProcessorFeatures.h"

namespace audio_modules {

SoftClipCurve::SoftClipCurve() {
    // tanh(10·u) for u from −1 to +1 in steps of 1/512; the steps are exact in single
    // precision.
    float entries[PointCount];
    float u = -1.0f;
    for (float& entry : entries) {
        entry = static_cast<float>(std::tanh(10.0 * u));
        u += 0.001953125f;
    }
    // Every non-zero entry lies between 2^-6 and 1 in magnitude, so the difference of two
    // neighbours is exact in double: storing it changes no result of the interpolation.
    for (int32_t k = 0; k < PointCount - 1; ++k) {
        segments_[k] = {entries[k], static_cast<double>(entries[k + 1]) - entries[k]};
    }
    loop_ = cpu::hasAvx2() ? &SoftClipCurve::runAvx2 : &SoftClipCurve::runSse2;
}

void SoftClipCurve::runSse2(const float* in, const float* shape, const float* limit, float* out,
                            int32_t count) const {
    // Four samples at a time: the same double-precision operations in the same order, two
    // lanes per register, with the table read per lane.
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d scale = _mm_set1_pd(512.0);
    const __m128 centre = _mm_set1_ps(512.0f);
    const __m128 top = _mm_set1_ps(1024.0f);
    const __m128i lastIndex = _mm_set1_epi32(PointCount - 2);
    int32_t i = 0;
    for (; i <= count - 4; i += 4) {
        const __m128 in4 = _mm_loadu_ps(in + i);
        const __m128 sh4 = _mm_loadu_ps(shape + i);
        const __m128d xLow =
            _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(sh4), _mm_cvtps_pd(in4)), one), scale);
        const __m128d xHigh =
            _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(sh4, sh4)),
                                             _mm_cvtps_pd(_mm_movehl_ps(in4, in4))),
                                  one),
                       scale);
        __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(xLow), _mm_cvtpd_ps(xHigh));
        const __m128 isNan = _mm_cmpunord_ps(x, x);
        x = _mm_or_ps(_mm_and_ps(isNan, centre), _mm_andnot_ps(isNan, x));
        x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), top);
        const __m128i whole = _mm_cvttps_epi32(x);
        const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
        // Indexes lie in 0 … 1024, so a 16-bit minimum limits the 32-bit lanes.
        alignas(16) int32_t n[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(n), _mm_min_epi16(whole, lastIndex));
        const __m128d segment0 = _mm_load_pd(&segments_[n[0]].low);
        const __m128d segment1 = _mm_load_pd(&segments_[n[1]].low);
        const __m128d segment2 = _mm_load_pd(&segments_[n[2]].low);
        const __m128d segment3 = _mm_load_pd(&segments_[n[3]].low);
        const __m128d lowA = _mm_unpacklo_pd(segment0, segment1);
        const __m128d riseA = _mm_unpackhi_pd(segment0, segment1);
        const __m128d lowB = _mm_unpacklo_pd(segment2, segment3);
        const __m128d riseB = _mm_unpackhi_pd(segment2, segment3);
        const __m128 lim4 = _mm_loadu_ps(limit + i);
        const __m128d outA = _mm_mul_pd(_mm_add_pd(lowA, _mm_mul_pd(riseA, _mm_cvtps_pd(fraction))),
                                        _mm_cvtps_pd(lim4));
        const __m128d outB = _mm_mul_pd(
            _mm_add_pd(lowB, _mm_mul_pd(riseB, _mm_cvtps_pd(_mm_movehl_ps(fraction, fraction)))),
            _mm_cvtps_pd(_mm_movehl_ps(lim4, lim4)));
        _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(outA), _mm_cvtpd_ps(outB)));
    }
    for (; i < count; ++i) out[i] = sample(in[i], shape[i], limit[i]);
}

// runSse2 with the four lanes of double precision in one register: each lane takes the same
// operations in the same order, and the target adds no fused multiply-add (nor does
// -ffp-contract=off).
__attribute__((target("avx2"))) void SoftClipCurve::runAvx2(const float* in, const float* shape,
                                                            const float* limit, float* out,
                                                            int32_t count) const {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d scale = _mm256_set1_pd(512.0);
    const __m128 centre = _mm_set1_ps(512.0f);
    const __m128 top = _mm_set1_ps(1024.0f);
    const __m128i lastIndex = _mm_set1_epi32(PointCount - 2);
    // Segments by their byte offset, taken unsigned: no sign extension or scaling per lane.
    const char* base = reinterpret_cast<const char*>(segments_.data());
    const auto at = [base](int offset) {
        return _mm_load_pd(reinterpret_cast<const double*>(base + static_cast<uint32_t>(offset)));
    };
    int32_t i = 0;
    for (; i <= count - 4; i += 4) {
        const __m256d x4 =
            _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(shape + i)),
                                                      _mm256_cvtps_pd(_mm_loadu_ps(in + i))),
                                        one),
                          scale);
        __m128 x = _mm256_cvtpd_ps(x4);
        x = _mm_blendv_ps(x, centre, _mm_cmpunord_ps(x, x));
        x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), top);
        const __m128i whole = _mm_cvttps_epi32(x);
        const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
        const __m128i offset = _mm_slli_epi32(_mm_min_epi32(whole, lastIndex), 4);
        // Segments 0 and 2 in one register, 1 and 3 in another: their unpacking gives the
        // four lows and the four rises in order.
        const __m256d even =
            _mm256_set_m128d(at(_mm_extract_epi32(offset, 2)), at(_mm_cvtsi128_si32(offset)));
        const __m256d odd =
            _mm256_set_m128d(at(_mm_extract_epi32(offset, 3)), at(_mm_extract_epi32(offset, 1)));
        const __m256d out4 = _mm256_mul_pd(
            _mm256_add_pd(_mm256_unpacklo_pd(even, odd),
                          _mm256_mul_pd(_mm256_unpackhi_pd(even, odd), _mm256_cvtps_pd(fraction))),
            _mm256_cvtps_pd(_mm_loadu_ps(limit + i)));
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(out4));
    }
    for (; i < count; ++i) out[i] = sample(in[i], shape[i], limit[i]);
}

}  // namespace audio_modules

#include "DistortionModule.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "FloatingPointGuard.h"

DistortionModule::DistortionModule(HostCallback callback, void* hostHandle)
    : ModuleBase(callback, hostHandle, magic) {}

bool DistortionModule::getPinProperties(int32_t index, PinProperties& properties) {
    struct Entry {
        float** variable;
        PinDirection direction;
        const char* name;
        const char* defaultValue;
    };
    const Entry entries[] = {
        {&input_, PinDirection::In, "Signal In", "0"},
        {&shape_, PinDirection::In, "Shape", "5"},
        {&limit_, PinDirection::In, "Limit", "5"},
        {&output_, PinDirection::Out, "Signal Out", "0"},
    };
    if (index < 0 || index >= static_cast<int32_t>(std::size(entries))) return false;
    const Entry& entry = entries[index];
    properties.variable = entry.variable;
    properties.direction = static_cast<int32_t>(entry.direction);
    properties.datatype = static_cast<int32_t>(PinDatatype::Audio);
    properties.name = entry.name;
    properties.defaultValue = entry.defaultValue;
    return true;
}

void DistortionModule::open() {
    setProcessFunction(processNormal);
    ModuleBase::open();

    // tanh(10·u) for u from −1 to +1 in steps of 1/512; the steps are exact in single
    // precision, and the entries must not depend on the caller's rounding mode.
    fp::RoundToNearest nearest;
    float entries[curveSize];
    float u = -1.0f;
    for (float& entry : entries) {
        entry = static_cast<float>(std::tanh(10.0 * u));
        u += 0.001953125f;
    }
    // Every non-zero entry lies between 2^-6 and 1 in magnitude, so the difference of two
    // neighbours is exact in double: storing it changes no result of the interpolation.
    for (int32_t k = 0; k < curveSize - 1; ++k) {
        segments_[k] = {entries[k], static_cast<double>(entries[k + 1]) - entries[k]};
    }
}

void DistortionModule::onPinStatus(Pin&) {
    const PinStatus status = std::max({pinStatus(SignalIn), pinStatus(Shape), pinStatus(Limit)});
    sendPinStatus(pin(SignalOut), status);
    if (status < PinStatus::Streaming) {
        settleCountdown_ = blockSize();
        setProcessFunction(processSettling);
    } else {
        setProcessFunction(processNormal);
    }
}

void MODULE_CALL DistortionModule::processNormal(void* instance, int32_t start, int32_t count) {
    from<DistortionModule>(instance).shape(start, count);
}

void MODULE_CALL DistortionModule::processSettling(void* instance, int32_t start, int32_t count) {
    auto& module = from<DistortionModule>(instance);
    module.shape(start, count);
    // The countdown stops at 0, so a settled module sleeps however long the host goes on
    // calling it, and whatever block size (negative included) the host has set.
    int32_t& countdown = module.settleCountdown_;
    if (count > 0) countdown = count >= countdown ? 0 : countdown - count;
    if (countdown <= 0) module.callHost(HostOpcode::Sleep);
}

// One sample, exactly as the vector loop computes four.
inline float DistortionModule::shapeSample(float in, float sh, float lim) const {
    float x = static_cast<float>((static_cast<double>(sh) * in + 1.0) * 512.0);
    // Beyond the table both ends are flat, so limiting x first gives the same result as
    // limiting the index, without converting values that have no integer. NaN gives the
    // centre of the curve: silence.
    x = std::isnan(x) ? 512.0f : std::min(std::max(x, 0.0f), 1024.0f);
    const int32_t whole = static_cast<int32_t>(x);
    const float fraction = x - static_cast<float>(whole);
    const Segment& segment = segments_[std::min(whole, curveSize - 2)];
    return static_cast<float>((segment.low + segment.rise * fraction) * lim);
}

void DistortionModule::shape(int32_t start, int32_t count) {
    // Every rounding to single precision in the block goes toward zero.
    fp::RoundTowardZero towardZero;
    if (count <= 0) return;
    const float* in = input_ + start;
    const float* sh = shape_ + start;
    const float* lim = limit_ + start;
    float* out = output_ + start;

    // Four samples at a time: the same double-precision operations in the same order, two
    // lanes per register, with the table read per lane.
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d scale = _mm_set1_pd(512.0);
    const __m128 centre = _mm_set1_ps(512.0f);
    const __m128 top = _mm_set1_ps(1024.0f);
    const __m128i lastIndex = _mm_set1_epi32(curveSize - 2);
    int32_t i = 0;
    for (; i <= count - 4; i += 4) {
        const __m128 in4 = _mm_loadu_ps(in + i);
        const __m128 sh4 = _mm_loadu_ps(sh + i);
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
        const __m128 lim4 = _mm_loadu_ps(lim + i);
        const __m128d outA = _mm_mul_pd(_mm_add_pd(lowA, _mm_mul_pd(riseA, _mm_cvtps_pd(fraction))),
                                        _mm_cvtps_pd(lim4));
        const __m128d outB = _mm_mul_pd(
            _mm_add_pd(lowB, _mm_mul_pd(riseB, _mm_cvtps_pd(_mm_movehl_ps(fraction, fraction)))),
            _mm_cvtps_pd(_mm_movehl_ps(lim4, lim4)));
        _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(outA), _mm_cvtpd_ps(outB)));
    }
    for (; i < count; ++i) out[i] = shapeSample(in[i], sh[i], lim[i]);
}

#include "DistortionModule.h"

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
    float u = -1.0f;
    for (float& entry : curve_) {
        entry = static_cast<float>(std::tanh(10.0 * u));
        u += 0.001953125f;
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

void MODULE_CALL DistortionModule::processSettling(void* instance, int32_t start,
                                                   int32_t count) {
    auto& module = from<DistortionModule>(instance);
    module.shape(start, count);
    module.settleCountdown_ -= count;
    if (module.settleCountdown_ <= 0) module.callHost(HostOpcode::Sleep);
}

void DistortionModule::shape(int32_t start, int32_t count) {
    // Every rounding to single precision in the block goes toward zero.
    fp::RoundTowardZero towardZero;
    const float* in = input_;
    const float* sh = shape_;
    const float* lim = limit_;
    float* out = output_;
    for (int32_t i = start; i < start + count; ++i) {
        float x = static_cast<float>((static_cast<double>(sh[i]) * in[i] + 1.0) * 512.0);
        // Beyond the table both ends are flat, so limiting x first gives the same result as
        // limiting the index, without converting values that have no integer. NaN gives the
        // centre of the curve: silence.
        if (std::isnan(x)) {
            x = 512.0f;
        } else {
            x = std::clamp(x, 0.0f, 1024.0f);
        }
        const int32_t whole = static_cast<int32_t>(x);
        const float fraction = x - static_cast<float>(whole);
        const int32_t n = std::min(whole, curveSize - 2);
        const double low = curve_[n];
        const double high = curve_[n + 1];
        out[i] = static_cast<float>((low + (high - low) * fraction) * lim[i]);
    }
}

#pragma once

#include "ModuleBase.h"
#include "SoftClipCurve.h"

namespace audio_modules {

// Soft clipping of Signal In through SoftClipCurve, driven by Shape and Limit; once its inputs
// stop streaming it settles for a block, then sleeps.
class DistortionModule final : public ModuleBase {
public:
    static constexpr int32_t Magic = 0x108B1000;
    static constexpr const char* identifier = "KV_Mellowclip";
    static constexpr const char* name = "korvath KV_Mellowclip 1.2+";
    static constexpr const char* about = "Soft Distortion module V1.2\n";

    enum PinIndex : int32_t { SignalIn = 0, Shape = 1, Limit = 2, SignalOut = 3 };

    DistortionModule(HostCallback callback, void* hostHandle);

    void open() override;
    void onPinStatus(Pin& pin) override;

private:
    static void MODULE_CALL processNormal(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processSettling(void* instance, int32_t start, int32_t count);
    void shape(int32_t start, int32_t count);

    float* input_ = nullptr;
    float* shape_ = nullptr;
    float* limit_ = nullptr;
    float* output_ = nullptr;
    // In PinIndex order.
    const PinDeclaration pinList_[4] = {
        {&input_, PinDirection::In, PinDatatype::Audio, "Signal In", "0"},
        {&shape_, PinDirection::In, PinDatatype::Audio, "Shape", "5"},
        {&limit_, PinDirection::In, PinDatatype::Audio, "Limit", "5"},
        {&output_, PinDirection::Out, PinDatatype::Audio, "Signal Out", "0"},
    };
    SoftClipCurve curve_;
    int32_t settleCountdown_ = 0;
};

}  // namespace audio_modules

#pragma once

#include <array>

#include "ModuleBase.h"

// Soft clipping: out = limit · tanh(10 · shape · in), read from a 1025-point table with
// linear interpolation, saturating at ±limit once |shape · in| reaches 1.
class DistortionModule final : public ModuleBase {
public:
    static constexpr int32_t magic = 0x108B1000;
    static constexpr const char* identifier = "KV_Mellowclip";
    static constexpr const char* name = "korvath KV_Mellowclip 1.2+";
    static constexpr const char* about = "Soft Distortion module V1.2\n";

    enum PinIndex : int32_t { SignalIn = 0, Shape = 1, Limit = 2, SignalOut = 3 };
    static constexpr int32_t curveSize = 1025;

    DistortionModule(HostCallback callback, void* hostHandle);

    void open() override;
    void onPinStatus(Pin& pin) override;
    bool getPinProperties(int32_t index, PinProperties& properties) override;

    const std::array<float, curveSize>& curve() const { return curve_; }

private:
    static void MODULE_CALL processNormal(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processSettling(void* instance, int32_t start, int32_t count);
    void shape(int32_t start, int32_t count);

    float* input_ = nullptr;
    float* shape_ = nullptr;
    float* limit_ = nullptr;
    float* output_ = nullptr;
    std::array<float, curveSize> curve_{};
    int32_t settleCountdown_ = 0;
};

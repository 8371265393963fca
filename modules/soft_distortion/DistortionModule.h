#pragma once

#include <array>

#include "ModuleBase.h"

// Soft clipping: out = limit · tanh(10 · shape · in), read from a 1025-point table of the
// curve with linear interpolation, saturating at ±limit once |shape · in| reaches 1.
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

private:
    static void MODULE_CALL processNormal(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processSettling(void* instance, int32_t start, int32_t count);
    void shape(int32_t start, int32_t count);
    float shapeSample(float in, float sh, float lim) const;

    float* input_ = nullptr;
    float* shape_ = nullptr;
    float* limit_ = nullptr;
    float* output_ = nullptr;
    // Segment k of the curve: entry k and the rise to entry k + 1.
    struct alignas(16) Segment {
        double low;
        double rise;
    };
    std::array<Segment, curveSize - 1> segments_{};
    int32_t settleCountdown_ = 0;
};

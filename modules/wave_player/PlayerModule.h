#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "ModuleBase.h"
#include "SampleWindow.h"
#include "SteadyLoop.h"
#include "WaveFile.h"

namespace audio_modules {

// Plays one 16-bit or 24-bit PCM WAVE file, gated, rewound and pitched by its inputs, through
// a window of frames that follows the direction of play.
class PlayerModule final : public ModuleBase {
    friend struct PlayerProbe;  // tests reach the silence count, which only days can fill

public:
    static constexpr int32_t Magic = 0x016804A1;
    static constexpr const char* identifier = "KV_Reelcaster2+";
    static constexpr const char* name = "korvath Reelcaster2+ module ";
    static const char* const about;

    enum PinIndex : int32_t {
        Gate = 0,
        Rewind = 1,
        WaveFileIn = 2,
        FilePosIn = 3,
        StartAdj = 4,
        EndAdj = 5,
        Pitch = 6,
        Direction = 7,
        Repeat = 8,
        UseFileLoop = 9,
        RewindMode = 10,
        GateMode = 11,
        OutputL = 12,
        OutputR = 13,
        FilePosOut = 14,
        PlayLength = 15,
    };
    static constexpr int32_t PathSize = 300;

    PlayerModule(HostCallback callback, void* hostHandle);
    ~PlayerModule() override;

    void onPinStatus(Pin& pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties& properties) override;

private:
    static void MODULE_CALL processOnce(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processRepeat(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processIdle(void* instance, int32_t start, int32_t count);

    void loadFile();
    void changeDirection();
    void chooseProcessFunction();

    // The play loop; `repeating` selects the play and idle steps of processRepeat.
    template <bool repeating>
    void play(int32_t start, int32_t count);
    template <bool repeating>
    void step(int32_t i);
    template <bool repeating>
    int32_t playSteady(int32_t i, int32_t end);
    int32_t steadyUntil(int32_t i, int32_t end) const;
    // Samples that take the full step without a scan after a scan that found no steady one.
    static constexpr int32_t ScanPause = 8;
    bool playOnce(int32_t i);
    bool playRepeat(int32_t i);
    template <bool repeating>
    void idleStep(int32_t i);
    void updateIncrement(float pitch);
    // The level dip of the repeat loop near its loop points (and frame 0).
    static void dipNearLoopPoints(double position, double loopStart, double loopEnd, float& left,
                                  float& right);
    // Positions from low up to, not including, high; empty by default.
    struct Span {
        double low = 0.0;
        double high = 0.0;
    };
    // Positions around `position` that the dip leaves at full level, or none.
    static Span undipped(double position, double loopStart, double loopEnd);

    // One more sample without audio from the file. The count stops at its top: a loop that
    // plays outside the file for days must not wrap it.
    void countSilentSample() {
        if (idleCount_ < std::numeric_limits<int32_t>::max()) ++idleCount_;
    }
    // Writes the sample at a frame position, read through the window.
    void fetchFrame(double position, float& left, float& right) {
        if (window_.holds(position)) {
            window_.read(position, left, right);
            idleCount_ = 0;
            return;
        }
        fetchOutside(position, left, right);
    }
    // fetchFrame past the window: refills it, or gives silence outside the file.
    void fetchOutside(double position, float& left, float& right);

    float* gateIn_ = nullptr;
    float* rewindIn_ = nullptr;
    float* filePosIn_ = nullptr;
    float* startAdjIn_ = nullptr;
    float* endAdjIn_ = nullptr;
    float* pitchIn_ = nullptr;
    float* outputL_ = nullptr;
    float* outputR_ = nullptr;
    float* filePosOut_ = nullptr;
    float* playLengthOut_ = nullptr;
    double startFrame_ = 0.0;
    double lastFrame_ = 0.0;
    double endFrame_ = 1.0;
    double playPos_ = 0.0;
    double increment_ = 1.0;
    double playLength_ = 0.0;
    double lengthScale_ = 0.0;
    float prevRewind_ = 0.0f;
    int16_t rewindMode_ = 0;
    int16_t direction_ = 0;
    float prevGate_ = 0.0f;
    int16_t gateMode_ = 0;
    bool playing_ = false;
    float lastFilePos_ = 0.0f;
    int16_t useFileLoop_ = 0;
    double fileLoopStart_ = 0.0;
    double fileLoopEnd_ = 0.0;
    float lastPitch_ = 0.5f;
    double rateRatio_ = 1.0;
    double hostSampleRate_ = 44100.0;
    SampleWindow window_;
    SteadyLoop steadyLoop_;
    int32_t frameCount_ = 0;
    std::unique_ptr<WaveFile> waveFile_;
    double posScale_ = 0.0;
    int32_t idleCount_ = 0;
    int32_t idleLimit_ = 0;
    int32_t fileRate_ = 0;
    int16_t repeat_ = 1;
    char filePath_[PathSize] = {};
    const char* fileNameIn_ = nullptr;
};

}  // namespace audio_modules

#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "ModuleBase.h"
#include "SampleWindow.h"
#include "WaveFile.h"

namespace audio_modules {

// Plays one 16-bit or 24-bit PCM WAVE file, gated, rewound and pitched by its inputs, through
// a window of frames that follows the direction of play.
class PlayerModule final : public ModuleBase {
    friend struct PlayerProbe;  // tests reach the silence count, which only days can fill

public:
    static constexpr int32_t magic = 0x016804A1;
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
    static constexpr int32_t pathSize = 300;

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
        if (idleCount < std::numeric_limits<int32_t>::max()) ++idleCount;
    }
    // Writes the sample at a frame position, read through the window.
    void fetchFrame(double position, float& left, float& right) {
        if (window_.holds(position)) {
            window_.read(position, left, right);
            idleCount = 0;
            return;
        }
        fetchOutside(position, left, right);
    }
    // fetchFrame past the window: refills it, or gives silence outside the file.
    void fetchOutside(double position, float& left, float& right);

    float* gateIn = nullptr;
    float* rewindIn = nullptr;
    float* filePosIn = nullptr;
    float* startAdjIn = nullptr;
    float* endAdjIn = nullptr;
    float* pitchIn = nullptr;
    float* outputL = nullptr;
    float* outputR = nullptr;
    float* filePosOut = nullptr;
    float* playLengthOut = nullptr;
    double startFrame = 0.0;
    double lastFrame = 0.0;
    double endFrame = 1.0;
    double playPos = 0.0;
    double increment = 1.0;
    double playLength = 0.0;
    double lengthScale = 0.0;
    float prevRewind = 0.0f;
    int16_t rewindMode = 0;
    int16_t direction = 0;
    float prevGate = 0.0f;
    int16_t gateMode = 0;
    bool playing = false;
    float lastFilePos = 0.0f;
    int16_t useFileLoop = 0;
    double fileLoopStart = 0.0;
    double fileLoopEnd = 0.0;
    float lastPitch = 0.5f;
    double rateRatio = 1.0;
    double hostSampleRate = 44100.0;
    SampleWindow window_;
    int32_t frameCount = 0;
    std::unique_ptr<WaveFile> waveFile;
    double posScale = 0.0;
    int32_t idleCount = 0;
    int32_t idleLimit = 0;
    int32_t fileRate = 0;
    int16_t repeat = 1;
    char filePath[pathSize] = {};
    const char* fileNameIn = nullptr;
};

}  // namespace audio_modules

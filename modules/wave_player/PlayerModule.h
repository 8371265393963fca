#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "ModuleBase.h"
#include "WaveFile.h"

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
    static constexpr int32_t cacheFrames = 1024;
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
        if (cacheStart <= position && position < cacheEnd) {
            readWindow(position - cacheStart, left, right);
            idleCount = 0;
            return;
        }
        fetchOutside(position, left, right);
    }
    // The sample at an offset from cacheStart that the window holds.
    void readWindow(double offset, float& left, float& right) const {
        const int32_t entry = static_cast<int32_t>(offset);
        interpolate(cacheL.get(), cacheR.get(), entry, offset - entry, left, right);
    }
    // fetchFrame past the window: refills it, or gives silence outside the file.
    void fetchOutside(double position, float& left, float& right);
    // Both channels between entries `entry` and `entry` + 1, side by side in double precision:
    // each lane's steps are those of the one channel on its own.
    static void interpolate(const float* channelL, const float* channelR, int32_t entry,
                            double fraction, float& left, float& right) {
        const __m128d low = _mm_cvtps_pd(
            _mm_unpacklo_ps(_mm_load_ss(channelL + entry), _mm_load_ss(channelR + entry)));
        const __m128d high = _mm_cvtps_pd(
            _mm_unpacklo_ps(_mm_load_ss(channelL + entry + 1), _mm_load_ss(channelR + entry + 1)));
        const __m128d value =
            _mm_add_pd(low, _mm_mul_pd(_mm_sub_pd(high, low), _mm_set1_pd(fraction)));
        const __m128 pair = _mm_cvtpd_ps(value);
        _mm_store_ss(&left, pair);
        _mm_store_ss(&right, _mm_shuffle_ps(pair, pair, 1));
    }
    // Refills the window so that it holds frame h; answers the entry of frame h, or −1 when
    // the file delivered no such frame.
    int32_t refillForward(int32_t h);
    int32_t refillBackward(int32_t h);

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
    // The window: entry k holds frame cacheStart + k for every frame up to and including
    // cacheEnd; cacheStart = cacheEnd holds nothing.
    int32_t cacheStart = 0;
    int32_t cacheEnd = 0;
    std::unique_ptr<float[]> cacheL;
    std::unique_ptr<float[]> cacheR;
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

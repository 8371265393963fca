#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "SampleWindow.h"
#include "SteadyLoop.h"
#include "WaveFile.h"

namespace audio_modules {

// The player without its frame: gate, rewind, range, pitch and repeat over one file, read
// through a window that follows the direction of play. Each sample takes the full step of the
// plain path; play() also takes the short road of SteadyLoop over samples whose inputs hold,
// with the same bits.
//
// Every operation rounds in the caller's environment: the module plays toward zero and does
// everything else to nearest.
class PlayEngine {
    friend struct PlayerProbe;  // tests reach the silence count, which only days can fill

public:
    // The blocks of the six inputs and four outputs, as the host last named them.
    struct Blocks {
        float* gate = nullptr;
        float* rewind = nullptr;
        float* filePos = nullptr;
        float* startAdj = nullptr;
        float* endAdj = nullptr;
        float* pitch = nullptr;
        float* left = nullptr;
        float* right = nullptr;
        float* filePosOut = nullptr;
        float* playLength = nullptr;
    };
    // The choices, read at every sample; a change of direction also needs changeDirection().
    struct Choices {
        int16_t direction = 0;  // 0 forward, 1 reverse
        int16_t useFileLoop = 0;
        int16_t rewindMode = 0;  // 0 to the range's start (its end in reverse), 1 to "File Pos"
        int16_t gateMode = 0;    // 0 while the gate is not 0, 1 from an edge to the end
    };

    // The level of the repeat loop at a position: 0.75 at a loop point (and frame 0), rising
    // to 1 at 1000 frames from it, which hides the click of a wrap.
    static float loopLevel(double position, double loopStart, double loopEnd);

    Blocks& blocks() { return blocks_; }
    Choices& choices() { return choices_; }

    // Takes the host's rate and block size and makes the window; without the window no file
    // is ever loaded, and the player stays silent.
    void open(double sampleRate, int32_t blockSize);
    // Forgets the file and its place; then opens `path` unless it is null.
    void load(const char* path);
    // The same with a file's bytes from `source`, which the caller keeps while they play.
    void load(ByteSource& source);
    // Turns the sign of the speed to the direction chosen and keeps the position in the range.
    void changeDirection();

    // Plays samples start … start + count − 1 once through the range (repeating false) or
    // repeating; answers whether silence passed the idle limit at some sample of them.
    template <bool repeating>
    bool play(int32_t start, int32_t count);
    // The same, every sample by the full step.
    template <bool repeating>
    bool playPlain(int32_t start, int32_t count);

    // Samples without audio from the file since the last one with it.
    int32_t silentSamples() const { return idleCount_; }
    void restartSilence() { idleCount_ = 0; }

private:
    // What load does first, and then once the file is open.
    void forget();
    void takeFile();
    template <bool repeating, bool steady>
    bool run(int32_t start, int32_t count);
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
    // Applies loopLevel to both channels where it dips.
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

    Blocks blocks_;
    Choices choices_;
    double startFrame_ = 0.0;
    double lastFrame_ = 0.0;
    double endFrame_ = 1.0;
    double playPos_ = 0.0;
    double increment_ = 1.0;
    double playLength_ = 0.0;
    double lengthScale_ = 0.0;
    float prevRewind_ = 0.0f;
    float prevGate_ = 0.0f;
    bool playing_ = false;
    bool idlePassed_ = false;  // silence passed idleLimit_ in this call
    float lastFilePos_ = 0.0f;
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
};

}  // namespace audio_modules

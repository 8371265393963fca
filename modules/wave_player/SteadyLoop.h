#pragma once

#include <cstdint>

#include "ProcessorFeatures.h"

namespace audio_modules {

// The road of steady play: how far the player's inputs hold, and the short loop over such
// samples, in which each sample reads the window at the position, the position advances by a
// fixed step, and "File Pos" and "Play Length (ms)" are written, with the operations of the
// play loops' full step in their order.
//
// Every operation rounds in the caller's SSE mode: the play loops run it toward zero.
class SteadyLoop {
public:
    // What a stretch of steady play reads and writes.
    struct Stretch {
        const float* windowL;  // the window's channels, entry 0 holding frame windowStart
        const float* windowR;
        double windowStart;
        double step;           // the position's advance per sample
        double positionScale;  // "File Pos" per frame
        float length;          // "Play Length (ms)"
        double low;            // play goes on while the position lies in [low, high)
        double high;
        float* left;
        float* right;
        float* filePos;
        float* playLength;
    };

    // The loops: SSE2 everywhere, AVX2 where the processor has it. Both give the same bits.
    enum class Kind { Sse2, Avx2 };

    SteadyLoop() {
        const bool avx2 = cpu::hasAvx2();
        heldUntil_ = avx2 ? &heldUntilAvx2 : &heldUntilSse2;
        loop_ = avx2 ? &playAvx2 : &playSse2;
    }

    // The inputs whose stretches of equal samples the player looks for.
    static constexpr int32_t InputCount = 6;
    using Inputs = const float* const (&)[InputCount];

    // The end of the samples after sample i, below end, whose inputs are those of sample i
    // bit for bit.
    int32_t heldUntil(Inputs inputs, int32_t i, int32_t end) const {
        return heldUntil_(inputs, i, end);
    }
    // The same with the given loop; Avx2 only where cpu::hasAvx2().
    static int32_t heldUntil(Kind kind, Inputs inputs, int32_t i, int32_t end) {
        return (kind == Kind::Avx2 ? heldUntilAvx2 : heldUntilSse2)(inputs, i, end);
    }

    // Plays samples j, j + 1, … below end while the position lies in [low, high), advancing
    // `position` past each; answers the first sample not played.
    int32_t play(const Stretch& stretch, double& position, int32_t j, int32_t end) const {
        return loop_(stretch, position, j, end);
    }
    // The same with the given loop; Avx2 only where cpu::hasAvx2().
    static int32_t play(Kind kind, const Stretch& stretch, double& position, int32_t j,
                        int32_t end) {
        return (kind == Kind::Avx2 ? playAvx2 : playSse2)(stretch, position, j, end);
    }

private:
    static int32_t playSse2(const Stretch& stretch, double& position, int32_t j, int32_t end);
    static int32_t playAvx2(const Stretch& stretch, double& position, int32_t j, int32_t end);

    static int32_t heldUntilSse2(Inputs inputs, int32_t i, int32_t end);
    static int32_t heldUntilAvx2(Inputs inputs, int32_t i, int32_t end);

    int32_t (*heldUntil_)(Inputs, int32_t, int32_t);
    int32_t (*loop_)(const Stretch&, double&, int32_t, int32_t);
};

}  // namespace audio_modules

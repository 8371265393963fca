// The play loops: gate, rewind, range, pitch, repeat and the road from silence to Sleep.
#include <cmath>
#include <initializer_list>

#include "FloatingPointGuard.h"
#include "PitchTable.h"
#include "PlayerModule.h"

void MODULE_CALL PlayerModule::processOnce(void* instance, int32_t start, int32_t count) {
    from<PlayerModule>(instance).play<false>(start, count);
}

void MODULE_CALL PlayerModule::processRepeat(void* instance, int32_t start, int32_t count) {
    from<PlayerModule>(instance).play<true>(start, count);
}

void MODULE_CALL PlayerModule::processIdle(void* instance, int32_t start, int32_t count) {
    auto& module = from<PlayerModule>(instance);
    if (module.repeat == 0) {
        module.play<false>(start, count);
    } else {
        module.play<true>(start, count);
    }
    if (module.idleCount > module.blockSize() + 1000) {
        module.idleCount = 0;
        for (int32_t output : {OutputL, OutputR, FilePosOut, PlayLength}) {
            module.sendPinStatus(module.pin(output), PinStatus::Changed);
        }
        module.callHost(HostOpcode::Sleep);
    }
}

template <bool repeating>
void PlayerModule::play(int32_t start, int32_t count) {
    // Every integer part in the block is one truncating conversion.
    fp::RoundTowardZero towardZero;
    for (int32_t i = start; i < start + count; ++i) {
        startFrame = startAdjIn[i] * lastFrame;
        if (startFrame < 0.0) startFrame = 0.0;
        endFrame = endAdjIn[i] * lastFrame;
        if (endFrame > lastFrame) endFrame = lastFrame;
        playLength = (endFrame - startFrame) * lengthScale;

        if (rewindIn[i] != 0.0f && prevRewind == 0.0f) {
            if (rewindMode == 1) {
                playPos = filePosIn[i] * lastFrame;
            } else {
                playPos = direction == 1 ? endFrame : startFrame;
            }
        }
        prevRewind = rewindIn[i];

        if (gateIn[i] != 0.0f) {
            if (prevGate == 0.0f || gateMode == 0) playing = true;
        } else if (gateMode == 0) {
            playing = false;
        }
        prevGate = gateIn[i];

        const bool played = repeating ? playRepeat(i) : playOnce(i);
        if (!played) idleStep<repeating>(i);

        filePosOut[i] = static_cast<float>(playPos * posScale);
        playLengthOut[i] = static_cast<float>(playLength);
    }
}

bool PlayerModule::playOnce(int32_t i) {
    if (!playing || filePosIn[i] != lastFilePos || playPos < startFrame || playPos > endFrame) {
        return false;
    }
    if (pitchIn[i] != lastPitch) updateIncrement(pitchIn[i]);
    fetchFrame(playPos, outputL[i], outputR[i]);
    playPos += increment;
    return true;
}

bool PlayerModule::playRepeat(int32_t i) {
    if (!playing || filePosIn[i] != lastFilePos) return false;
    const bool fileLoop = useFileLoop == 1;
    const double loopStart = fileLoop ? fileLoopStart : startFrame;
    const double loopEnd = fileLoop ? fileLoopEnd : endFrame;
    if ((direction == 0 && playPos >= loopEnd) || (direction == 1 && playPos <= loopStart)) {
        if (rewindMode == 1 && !fileLoop) {
            playPos = filePosIn[i] * lastFrame;
        } else {
            playPos = direction == 0 ? loopStart : loopEnd;
        }
    }
    if (pitchIn[i] != lastPitch) updateIncrement(pitchIn[i]);
    fetchFrame(playPos, outputL[i], outputR[i]);

    // The level dips towards the loop points (and frame 0), hiding the click of a wrap.
    float distance;
    if (playPos <= 1000.0) {
        distance = static_cast<float>(playPos);
    } else {
        distance = static_cast<float>(std::fabs(playPos - loopEnd));
        if (distance > 1000.0f) distance = static_cast<float>(std::fabs(playPos - loopStart));
    }
    if (distance < 1000.0f) {
        const float level = 0.75f + 0.00025f * distance;
        outputL[i] *= level;
        outputR[i] *= level;
    }
    playPos += increment;
    return true;
}

template <bool repeating>
void PlayerModule::idleStep(int32_t i) {
    if (filePosIn[i] != lastFilePos) {
        playPos = filePosIn[i] * (repeating ? lastFrame : frameCount - 1.0);
        lastFilePos = filePosIn[i];
    }
    if (!repeating) playing = false;
    outputL[i] = 0.0f;
    outputR[i] = 0.0f;
    ++idleCount;
    if (idleCount > idleLimit) setProcessFunction(processIdle);
}

void PlayerModule::updateIncrement(float pitch) {
    lastPitch = pitch;
    const float x = (pitch + 1.0f) * 256.0f;
    // Entry n + 1 must exist; between −1 and 0 the first segment extends below entry 0.
    if (!(x > -1.0f && x < PitchTable::size - 1.0f)) return;
    const int32_t n = static_cast<int32_t>(x);
    const float fraction = x - static_cast<float>(n);
    const float* table = PitchTable::entries();
    const double speed = table[n] + (static_cast<double>(table[n + 1]) - table[n]) * fraction;
    increment = speed * rateRatio;
    lengthScale = 100.0 / (increment * hostSampleRate);
    playLength = (endFrame - startFrame) * lengthScale;
    if (direction == 1) increment = -increment;
}

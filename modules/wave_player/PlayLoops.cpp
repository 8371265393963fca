// The play loops: gate, rewind, range, pitch, repeat and the road from silence to Sleep.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "FloatingPointGuard.h"
#include "PitchTable.h"
#include "PlayerModule.h"

namespace audio_modules {

// Every integer part in a block is one truncating conversion.
void MODULE_CALL PlayerModule::processOnce(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    from<PlayerModule>(instance).play<false>(start, count);
}

void MODULE_CALL PlayerModule::processRepeat(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    from<PlayerModule>(instance).play<true>(start, count);
}

void MODULE_CALL PlayerModule::processIdle(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    auto& module = from<PlayerModule>(instance);
    if (module.repeat_ == 0) {
        module.play<false>(start, count);
    } else {
        module.play<true>(start, count);
    }
    if (module.idleCount_ > int64_t{module.blockSize()} + 1000) {
        module.idleCount_ = 0;
        for (int32_t output : {OutputL, OutputR, FilePosOut, PlayLength}) {
            module.sendPinStatus(module.pin(output), PinStatus::Changed);
        }
        module.callHost(HostOpcode::Sleep);
    }
}

template <bool repeating>
void PlayerModule::play(int32_t start, int32_t count) {
    // No block reaches past the last offset a host can name.
    if (int64_t{start} + count > std::numeric_limits<int32_t>::max()) return;
    const int32_t end = start + count;
    int32_t scanFrom = start;
    for (int32_t i = start; i < end;) {
        step<repeating>(i++);
        if (i < scanFrom) continue;
        // While the inputs hold, most samples take the short road.
        const int32_t steadyEnd = steadyUntil(i - 1, end);
        // Inputs that change at once may change at every sample: the next scans would not pay.
        if (steadyEnd == i) scanFrom = i + ScanPause;
        while (i < steadyEnd) {
            i = playSteady<repeating>(i, steadyEnd);
            if (i < steadyEnd) step<repeating>(i++);
        }
    }
}

// All the work of one sample.
template <bool repeating>
void PlayerModule::step(int32_t i) {
    startFrame_ = startAdjIn_[i] * lastFrame_;
    if (startFrame_ < 0.0) startFrame_ = 0.0;
    endFrame_ = endAdjIn_[i] * lastFrame_;
    if (endFrame_ > lastFrame_) endFrame_ = lastFrame_;
    playLength_ = (endFrame_ - startFrame_) * lengthScale_;

    if (rewindIn_[i] != 0.0f && prevRewind_ == 0.0f) {
        if (rewindMode_ == 1) {
            playPos_ = filePosIn_[i] * lastFrame_;
        } else {
            playPos_ = direction_ == 1 ? endFrame_ : startFrame_;
        }
    }
    prevRewind_ = rewindIn_[i];

    if (gateIn_[i] != 0.0f) {
        if (prevGate_ == 0.0f || gateMode_ == 0) playing_ = true;
    } else if (gateMode_ == 0) {
        playing_ = false;
    }
    prevGate_ = gateIn_[i];

    const bool played = repeating ? playRepeat(i) : playOnce(i);
    if (!played) idleStep<repeating>(i);

    filePosOut_[i] = static_cast<float>(playPos_ * posScale_);
    playLengthOut_[i] = static_cast<float>(playLength_);
}

// The end of the samples after sample i whose six inputs are those of sample i, bit for bit.
// Over them the range, the play length and the edges stay as sample i left them.
int32_t PlayerModule::steadyUntil(int32_t i, int32_t end) const {
    const float* const inputs[] = {gateIn_,     rewindIn_, filePosIn_,
                                   startAdjIn_, endAdjIn_, pitchIn_};
    return steadyLoop_.heldUntil(inputs, i, end);
}

// The play steps of steady samples from i on, as long as each reads the window and neither
// leaves the range (processOnce) nor wraps (processRepeat); answers the first sample left to
// the full step. The arithmetic is that of the full step, operation for operation.
template <bool repeating>
int32_t PlayerModule::playSteady(int32_t i, int32_t end) {
    if (!playing_ || filePosIn_[i] != lastFilePos_ || pitchIn_[i] != lastPitch_) return i;
    const bool fileLoop = useFileLoop_ == 1;
    const double loopStart = fileLoop ? fileLoopStart_ : startFrame_;
    const double loopEnd = fileLoop ? fileLoopEnd_ : endFrame_;
    // Play goes on while the position lies in [low, high).
    double low = window_.start();
    double high = window_.end();
    if (repeating) {
        if (direction_ == 0) high = std::min(high, loopEnd);
        if (direction_ == 1) low = std::max(low, std::nextafter(loopStart, HUGE_VAL));
    } else {
        low = std::max(low, startFrame_);
        high = std::min(high, std::nextafter(endFrame_, HUGE_VAL));
    }
    const Span quiet = repeating ? undipped(playPos_, loopStart, loopEnd) : Span{low, high};
    const double quietLow = std::max(low, quiet.low);
    const double quietHigh = std::min(high, quiet.high);

    const SteadyLoop::Stretch stretch{
        window_.left(), window_.right(), static_cast<double>(window_.start()),
        increment_,     posScale_,       static_cast<float>(playLength_),
        quietLow,       quietHigh,       outputL_,
        outputR_,       filePosOut_,     playLengthOut_};
    double position = playPos_;
    int32_t j = i;
    for (;;) {
        if (quietLow <= position && position < quietHigh) {
            j = steadyLoop_.play(stretch, position, j, end);
        }
        if (!repeating || j == end || !(low <= position && position < high)) break;
        // A sample near a loop point.
        window_.read(position, outputL_[j], outputR_[j]);
        dipNearLoopPoints(position, loopStart, loopEnd, outputL_[j], outputR_[j]);
        position += stretch.step;
        filePosOut_[j] = static_cast<float>(position * stretch.positionScale);
        playLengthOut_[j] = stretch.length;
        ++j;
    }
    if (j > i) idleCount_ = 0;
    playPos_ = position;
    return j;
}

// From frame 1000 on, and 1002 frames or more from both loop points, each distance the dip
// forms is at least 1000 whatever the rounding of its subtraction.
PlayerModule::Span PlayerModule::undipped(double position, double loopStart, double loopEnd) {
    Span span{1000.0, HUGE_VAL};
    for (double point : {loopStart, loopEnd}) {
        if (point + 1002.0 <= position) {
            span.low = std::max(span.low, point + 1002.0);
        } else if (point - 1002.0 >= position) {
            span.high = std::min(span.high, point - 1002.0);
        } else {
            return Span{};
        }
    }
    return span;
}

bool PlayerModule::playOnce(int32_t i) {
    if (!playing_ || filePosIn_[i] != lastFilePos_ || playPos_ < startFrame_ ||
        playPos_ > endFrame_) {
        return false;
    }
    if (pitchIn_[i] != lastPitch_) updateIncrement(pitchIn_[i]);
    fetchFrame(playPos_, outputL_[i], outputR_[i]);
    playPos_ += increment_;
    return true;
}

bool PlayerModule::playRepeat(int32_t i) {
    if (!playing_ || filePosIn_[i] != lastFilePos_) return false;
    const bool fileLoop = useFileLoop_ == 1;
    const double loopStart = fileLoop ? fileLoopStart_ : startFrame_;
    const double loopEnd = fileLoop ? fileLoopEnd_ : endFrame_;
    if ((direction_ == 0 && playPos_ >= loopEnd) || (direction_ == 1 && playPos_ <= loopStart)) {
        if (rewindMode_ == 1 && !fileLoop) {
            playPos_ = filePosIn_[i] * lastFrame_;
        } else {
            playPos_ = direction_ == 0 ? loopStart : loopEnd;
        }
    }
    if (pitchIn_[i] != lastPitch_) updateIncrement(pitchIn_[i]);
    fetchFrame(playPos_, outputL_[i], outputR_[i]);

    dipNearLoopPoints(playPos_, loopStart, loopEnd, outputL_[i], outputR_[i]);
    playPos_ += increment_;
    return true;
}

// The level dips towards the loop points (and frame 0), hiding the click of a wrap.
void PlayerModule::dipNearLoopPoints(double position, double loopStart, double loopEnd, float& left,
                                     float& right) {
    float distance;
    if (position <= 1000.0) {
        distance = static_cast<float>(position);
    } else {
        distance = static_cast<float>(std::fabs(position - loopEnd));
        if (distance > 1000.0f) distance = static_cast<float>(std::fabs(position - loopStart));
    }
    if (distance < 1000.0f) {
        const float level = 0.75f + 0.00025f * distance;
        left *= level;
        right *= level;
    }
}

void PlayerModule::fetchOutside(double position, float& left, float& right) {
    if (!(position >= 0.0 && position < frameCount_)) {
        left = 0.0f;
        right = 0.0f;
        countSilentSample();
        return;
    }
    const int32_t h = static_cast<int32_t>(position);
    const int32_t entry = window_.refill(*waveFile_, h, increment_ > 0.0);
    if (entry < 0) {
        // The file is taken to end before this frame.
        frameCount_ = h;
        posScale_ = frameCount_ > 1 ? 1.0 / (frameCount_ - 1.0) : 0.0;
        left = 0.0f;
        right = 0.0f;
        return;
    }
    SampleWindow::interpolate(window_.left(), window_.right(), entry, position - h, left, right);
    idleCount_ = 0;
}

template <bool repeating>
void PlayerModule::idleStep(int32_t i) {
    if (filePosIn_[i] != lastFilePos_) {
        playPos_ = filePosIn_[i] * (repeating ? lastFrame_ : frameCount_ - 1.0);
        lastFilePos_ = filePosIn_[i];
    }
    if (!repeating) playing_ = false;
    outputL_[i] = 0.0f;
    outputR_[i] = 0.0f;
    countSilentSample();
    if (idleCount_ > idleLimit_) setProcessFunction(processIdle);
}

void PlayerModule::updateIncrement(float pitch) {
    lastPitch_ = pitch;
    const float x = (pitch + 1.0f) * 256.0f;
    // Entry n + 1 must exist; between −1 and 0 the first segment extends below entry 0.
    if (!(x > -1.0f && x < PitchTable::Size - 1.0f)) return;
    const int32_t n = static_cast<int32_t>(x);
    const float fraction = x - static_cast<float>(n);
    const float* table = PitchTable::entries();
    const double speed = table[n] + (static_cast<double>(table[n + 1]) - table[n]) * fraction;
    increment_ = speed * rateRatio_;
    lengthScale_ = 100.0 / (increment_ * hostSampleRate_);
    playLength_ = (endFrame_ - startFrame_) * lengthScale_;
    if (direction_ == 1) increment_ = -increment_;
}

}  // namespace audio_modules

// The play loops: gate, rewind, range, pitch, repeat and the count of silence.
#include "PlayEngine.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>

#include "PitchTable.h"

namespace audio_modules {

namespace {

// How far the level dips, in frames from a loop point (and from frame 0).
constexpr float DipFrames = 1000.0f;
// The level at a loop point, and its rise per frame from there: the other 0.25 over DipFrames.
constexpr float DipFloor = 0.75f;
constexpr float DipRise = 0.00025f;
// Frames from a loop point from which the dip's distance, a double subtraction rounded to float
// in any mode, is still DipFrames or more: two frames beyond the dip, far more than it can lose.
constexpr double UndippedFrom = DipFrames + 2.0;
// "Play Length (ms)" per second of play: a volt a millisecond, in the signal's unit of 10 V.
constexpr double LengthPerSecond = 100.0;
// Samples that take the full step without a scan after a scan that found no steady one.
constexpr int32_t ScanPause = 8;

}  // namespace

float PlayEngine::loopLevel(double position, double loopStart, double loopEnd) {
    float distance;
    if (position <= DipFrames) {
        distance = static_cast<float>(position);
    } else {
        distance = static_cast<float>(std::fabs(position - loopEnd));
        if (distance > DipFrames) distance = static_cast<float>(std::fabs(position - loopStart));
    }
    return distance < DipFrames ? DipFloor + DipRise * distance : 1.0f;
}

void PlayEngine::open(double sampleRate, int32_t blockSize) {
    idleLimit_ = blockSize;
    hostSampleRate_ = sampleRate;
    window_.allocate();
}

void PlayEngine::load(const char* path) {
    forget();
    if (path == nullptr || !window_.allocated()) return;
    waveFile_.reset(new (std::nothrow) WaveFile());
    if (!waveFile_ || waveFile_->openFile(path) != WaveOpenResult::Ok) return;
    takeFile();
}

void PlayEngine::load(ByteSource& source) {
    forget();
    if (!window_.allocated()) return;
    waveFile_.reset(new (std::nothrow) WaveFile());
    if (!waveFile_ || waveFile_->open(source) != WaveOpenResult::Ok) return;
    takeFile();
}

void PlayEngine::forget() {
    waveFile_.reset();
    playPos_ = 0.0;
    window_.clear();
    lastFrame_ = 0.0;
    playing_ = false;
    posScale_ = 0.0;
    frameCount_ = 0;
    lastPitch_ = 0.0f;
}

void PlayEngine::takeFile() {
    frameCount_ = waveFile_->countFrames();
    if (frameCount_ > 1) {
        lastFrame_ = frameCount_ - 1.0;
        posScale_ = 1.0 / (frameCount_ - 1.0);
    }

    // Keeps "Play Length (ms)" true for the new file until the engine next recomputes it.
    const int32_t oldRate = fileRate_;
    fileRate_ = static_cast<int32_t>(waveFile_->samplesPerSecond());
    if (oldRate != fileRate_) {
        lengthScale_ *= static_cast<double>(oldRate) / static_cast<double>(fileRate_);
    }
    rateRatio_ = 1.0;
    if (hostSampleRate_ != 0.0) rateRatio_ = fileRate_ / hostSampleRate_;

    fileLoopStart_ = waveFile_->loopStart();
    fileLoopEnd_ = waveFile_->loopEnd();
    if (fileLoopEnd_ <= 0.0) fileLoopEnd_ = lastFrame_;
}

void PlayEngine::changeDirection() {
    const int16_t direction = choices_.direction;
    if ((direction == 1 && increment_ > 0.0) || (direction == 0 && increment_ < 0.0)) {
        increment_ = -increment_;
    }
    if (playPos_ < startFrame_) playPos_ = startFrame_;
    if (playPos_ > endFrame_) playPos_ = endFrame_;
}

template <bool repeating>
bool PlayEngine::play(int32_t start, int32_t count) {
    return run<repeating, true>(start, count);
}

template <bool repeating>
bool PlayEngine::playPlain(int32_t start, int32_t count) {
    return run<repeating, false>(start, count);
}

template bool PlayEngine::play<false>(int32_t, int32_t);
template bool PlayEngine::play<true>(int32_t, int32_t);
template bool PlayEngine::playPlain<false>(int32_t, int32_t);
template bool PlayEngine::playPlain<true>(int32_t, int32_t);

template <bool repeating, bool steady>
bool PlayEngine::run(int32_t start, int32_t count) {
    idlePassed_ = false;
    // No block reaches past the last offset a host can name.
    if (int64_t{start} + count > std::numeric_limits<int32_t>::max()) return false;
    const int32_t end = start + count;
    if (!steady) {
        for (int32_t i = start; i < end; ++i) step<repeating>(i);
        return idlePassed_;
    }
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
    return idlePassed_;
}

// All the work of one sample.
template <bool repeating>
void PlayEngine::step(int32_t i) {
    startFrame_ = blocks_.startAdj[i] * lastFrame_;
    if (startFrame_ < 0.0) startFrame_ = 0.0;
    endFrame_ = blocks_.endAdj[i] * lastFrame_;
    if (endFrame_ > lastFrame_) endFrame_ = lastFrame_;
    playLength_ = (endFrame_ - startFrame_) * lengthScale_;

    if (blocks_.rewind[i] != 0.0f && prevRewind_ == 0.0f) {
        if (choices_.rewindMode == 1) {
            playPos_ = blocks_.filePos[i] * lastFrame_;
        } else {
            playPos_ = choices_.direction == 1 ? endFrame_ : startFrame_;
        }
    }
    prevRewind_ = blocks_.rewind[i];

    if (blocks_.gate[i] != 0.0f) {
        if (prevGate_ == 0.0f || choices_.gateMode == 0) playing_ = true;
    } else if (choices_.gateMode == 0) {
        playing_ = false;
    }
    prevGate_ = blocks_.gate[i];

    const bool played = repeating ? playRepeat(i) : playOnce(i);
    if (!played) idleStep<repeating>(i);

    blocks_.filePosOut[i] = static_cast<float>(playPos_ * posScale_);
    blocks_.playLength[i] = static_cast<float>(playLength_);
}

// The end of the samples after sample i whose six inputs are those of sample i, bit for bit.
// Over them the range, the play length and the edges stay as sample i left them.
int32_t PlayEngine::steadyUntil(int32_t i, int32_t end) const {
    const float* const inputs[] = {blocks_.gate,     blocks_.rewind, blocks_.filePos,
                                   blocks_.startAdj, blocks_.endAdj, blocks_.pitch};
    return steadyLoop_.heldUntil(inputs, i, end);
}

// The play steps of steady samples from i on, as long as each reads the window and neither
// leaves the range (once through) nor wraps (repeating); answers the first sample left to the
// full step. The arithmetic is that of the full step, operation for operation.
template <bool repeating>
int32_t PlayEngine::playSteady(int32_t i, int32_t end) {
    if (!playing_ || blocks_.filePos[i] != lastFilePos_ || blocks_.pitch[i] != lastPitch_) return i;
    const bool fileLoop = choices_.useFileLoop == 1;
    const double loopStart = fileLoop ? fileLoopStart_ : startFrame_;
    const double loopEnd = fileLoop ? fileLoopEnd_ : endFrame_;
    const int16_t direction = choices_.direction;
    // Play goes on while the position lies in [low, high).
    double low = window_.start();
    double high = window_.end();
    if (repeating) {
        if (direction == 0) high = std::min(high, loopEnd);
        if (direction == 1) low = std::max(low, std::nextafter(loopStart, HUGE_VAL));
    } else {
        low = std::max(low, startFrame_);
        high = std::min(high, std::nextafter(endFrame_, HUGE_VAL));
    }
    const Span quiet = repeating ? undipped(playPos_, loopStart, loopEnd) : Span{low, high};
    const double quietLow = std::max(low, quiet.low);
    const double quietHigh = std::min(high, quiet.high);

    const SteadyLoop::Stretch stretch{
        window_.left(), window_.right(),    static_cast<double>(window_.start()),
        increment_,     posScale_,          static_cast<float>(playLength_),
        quietLow,       quietHigh,          blocks_.left,
        blocks_.right,  blocks_.filePosOut, blocks_.playLength};
    double position = playPos_;
    int32_t j = i;
    for (;;) {
        if (quietLow <= position && position < quietHigh) {
            j = steadyLoop_.play(stretch, position, j, end);
        }
        if (!repeating || j == end || !(low <= position && position < high)) break;
        // A sample near a loop point.
        window_.read(position, blocks_.left[j], blocks_.right[j]);
        dipNearLoopPoints(position, loopStart, loopEnd, blocks_.left[j], blocks_.right[j]);
        position += stretch.step;
        blocks_.filePosOut[j] = static_cast<float>(position * stretch.positionScale);
        blocks_.playLength[j] = stretch.length;
        ++j;
    }
    if (j > i) idleCount_ = 0;
    playPos_ = position;
    return j;
}

// From frame DipFrames on, and UndippedFrom frames or more from both loop points, loopLevel is 1.
PlayEngine::Span PlayEngine::undipped(double position, double loopStart, double loopEnd) {
    Span span{DipFrames, HUGE_VAL};
    for (double point : {loopStart, loopEnd}) {
        if (point + UndippedFrom <= position) {
            span.low = std::max(span.low, point + UndippedFrom);
        } else if (point - UndippedFrom >= position) {
            span.high = std::min(span.high, point - UndippedFrom);
        } else {
            return Span{};
        }
    }
    return span;
}

bool PlayEngine::playOnce(int32_t i) {
    if (!playing_ || blocks_.filePos[i] != lastFilePos_ || playPos_ < startFrame_ ||
        playPos_ > endFrame_) {
        return false;
    }
    if (blocks_.pitch[i] != lastPitch_) updateIncrement(blocks_.pitch[i]);
    fetchFrame(playPos_, blocks_.left[i], blocks_.right[i]);
    playPos_ += increment_;
    return true;
}

bool PlayEngine::playRepeat(int32_t i) {
    if (!playing_ || blocks_.filePos[i] != lastFilePos_) return false;
    const bool fileLoop = choices_.useFileLoop == 1;
    const double loopStart = fileLoop ? fileLoopStart_ : startFrame_;
    const double loopEnd = fileLoop ? fileLoopEnd_ : endFrame_;
    const int16_t direction = choices_.direction;
    if ((direction == 0 && playPos_ >= loopEnd) || (direction == 1 && playPos_ <= loopStart)) {
        if (choices_.rewindMode == 1 && !fileLoop) {
            playPos_ = blocks_.filePos[i] * lastFrame_;
        } else {
            playPos_ = direction == 0 ? loopStart : loopEnd;
        }
    }
    if (blocks_.pitch[i] != lastPitch_) updateIncrement(blocks_.pitch[i]);
    fetchFrame(playPos_, blocks_.left[i], blocks_.right[i]);

    dipNearLoopPoints(playPos_, loopStart, loopEnd, blocks_.left[i], blocks_.right[i]);
    playPos_ += increment_;
    return true;
}

void PlayEngine::dipNearLoopPoints(double position, double loopStart, double loopEnd, float& left,
                                   float& right) {
    const float level = loopLevel(position, loopStart, loopEnd);
    if (level != 1.0f) {
        left *= level;
        right *= level;
    }
}

void PlayEngine::fetchOutside(double position, float& left, float& right) {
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
void PlayEngine::idleStep(int32_t i) {
    if (blocks_.filePos[i] != lastFilePos_) {
        playPos_ = blocks_.filePos[i] * (repeating ? lastFrame_ : frameCount_ - 1.0);
        lastFilePos_ = blocks_.filePos[i];
    }
    if (!repeating) playing_ = false;
    blocks_.left[i] = 0.0f;
    blocks_.right[i] = 0.0f;
    countSilentSample();
    if (idleCount_ > idleLimit_) idlePassed_ = true;
}

void PlayEngine::updateIncrement(float pitch) {
    lastPitch_ = pitch;
    double speed;
    if (!PitchTable::speed(pitch, speed)) return;
    increment_ = speed * rateRatio_;
    lengthScale_ = LengthPerSecond / (increment_ * hostSampleRate_);
    playLength_ = (endFrame_ - startFrame_) * lengthScale_;
    if (choices_.direction == 1) increment_ = -increment_;
}

}  // namespace audio_modules

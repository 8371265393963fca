#include "SampleWindow.h"

#include <algorithm>
#include <new>

#include "WaveFile.h"

namespace audio_modules {

bool SampleWindow::allocate() {
    left_.reset(new (std::nothrow) float[Capacity]());
    right_.reset(new (std::nothrow) float[Capacity]());
    return allocated();
}

int32_t SampleWindow::refill(WaveFile& file, int32_t h, bool forward) {
    const int32_t entry = forward ? refillForward(file, h) : refillBackward(file, h);
    if (entry < 0) {
        // What the read left behind is not kept.
        end_ = start_;
        endIsSilence_ = false;
        return -1;
    }
    return entry;
}

void SampleWindow::endOnSilence(int32_t entry) {
    left_[entry] = 0.0f;
    right_[entry] = 0.0f;
    end_ = start_ + entry;
    endIsSilence_ = true;
}

int32_t SampleWindow::refillForward(WaveFile& file, int32_t h) {
    // Only a window that holds a frame of the file at end_ can carry it over.
    const bool carries = h == end_ && end_ > start_ && !endIsSilence_;
    endIsSilence_ = false;
    if (carries) {
        const int32_t last = end_ - start_;
        left_[0] = left_[last];
        right_[0] = right_[last];
        file.seekFrame(h + 1);
        const int32_t n = std::max(file.readFrames(&left_[1], &right_[1], Capacity - 1), 0);
        // The carried frame plays even when nothing follows it: it is the file's last one.
        start_ = h;
        end_ = h + n;
        if (n < Capacity - 1) endOnSilence(n + 1);
        return 0;
    }
    file.seekFrame(h);
    const int32_t n = file.readFrames(left_.get(), right_.get(), Capacity);
    if (n <= 0) return -1;
    start_ = h;
    end_ = h + n - 1;
    if (n < Capacity) endOnSilence(n);
    return 0;
}

int32_t SampleWindow::refillBackward(WaveFile& file, int32_t h) {
    endIsSilence_ = false;
    const bool continues = h == start_ - 1 && end_ > start_;
    int32_t frames = Capacity;
    if (continues) {
        left_[Capacity - 1] = left_[0];
        right_[Capacity - 1] = right_[0];
        frames = Capacity - 1;
    }
    const int32_t s = std::max(h - (Capacity - 2), 0);
    start_ = s;
    file.seekFrame(s);
    const int32_t n = file.readFrames(left_.get(), right_.get(), frames);

    // The last frame the window now holds: the read ones, and the carried one when it
    // follows them directly.
    int32_t held = s + std::max(n, 0) - 1;
    if (continues && n == frames && s + frames == h + 1) held = h + 1;
    if (held < h) return -1;
    end_ = std::min(h + 1, held);
    // Frame h is the last the file delivered.
    if (held == h) endOnSilence(h + 1 - s);
    return h - s;
}

}  // namespace audio_modules

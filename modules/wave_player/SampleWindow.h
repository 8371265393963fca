#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <memory>

namespace audio_modules {

class WaveFile;

// The window of frames through which the play loops read the file: entry k holds frame
// start() + k for every frame up to and including end(); start() = end() holds nothing.
// Forward refills start the window at the position's frame, backward ones end it at the frame
// after it; a refill that meets the window carries its boundary frame over, so continuous play
// reads each frame once. A read that ends the frames the file delivers ends the window one
// frame later, on silence: play at the last frame, however long, needs no further refill.
class SampleWindow {
public:
    static constexpr int32_t Capacity = 1024;  // frames

    // Makes both channels' storage, at open; false when there is no memory for it.
    bool allocate();
    bool allocated() const { return left_ != nullptr && right_ != nullptr; }
    // Holds nothing from now on.
    void clear() {
        start_ = 0;
        end_ = 0;
        endIsSilence_ = false;
    }

    int32_t start() const { return start_; }
    int32_t end() const { return end_; }
    const float* left() const { return left_.get(); }
    const float* right() const { return right_.get(); }

    bool holds(double position) const { return start_ <= position && position < end_; }
    // The sample at a position the window holds.
    void read(double position, float& left, float& right) const {
        const double offset = position - start_;
        const int32_t entry = static_cast<int32_t>(offset);
        interpolate(left_.get(), right_.get(), entry, offset - entry, left, right);
    }
    // Refills the window from the file so that it holds frame h, reading on in the direction
    // of play; answers the entry of frame h, or −1 when the file delivered no such frame (the
    // window then holds nothing). Past the last frame delivered lies silence: when h is that
    // frame, the entry after it is 0.
    int32_t refill(WaveFile& file, int32_t h, bool forward);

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

private:
    int32_t refillForward(WaveFile& file, int32_t h);
    int32_t refillBackward(WaveFile& file, int32_t h);
    // Ends the window at entry `entry`, silence after the last frame delivered.
    void endOnSilence(int32_t entry);

    int32_t start_ = 0;
    int32_t end_ = 0;
    bool endIsSilence_ = false;  // entry end_ − start_ is no frame of the file
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
};

}  // namespace audio_modules

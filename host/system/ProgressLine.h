#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace audio_modules {

// A render's progress as one line on stderr, redrawn when stderr is a terminal: done,
// elapsed and remaining time, clipped samples. Shown from the first second on, at most ten
// times a second; erased when it ends.
class ProgressLine {
public:
    ProgressLine(bool wanted, int rate);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `total` is negative for a render to the input's end.
    void update(int64_t done, int64_t total, int64_t clipped);

private:
    static constexpr int Width = 72;
    bool shown_;
    int rate_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = begin_;
};

}  // namespace audio_modules

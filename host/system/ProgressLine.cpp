/*
 * Redraws a render's progress on a single stderr line, at a rate update() limits by the steady
 * clock, and blanks that line on destruction only if something was drawn.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace audio_modules {

namespace {

std::string clock(double seconds) {
    // Rounded to whole seconds before the split: 59.6 becomes 60 and prints 1:00, never 0:60.
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(bool wanted, int rate)
    : shown_(wanted && isatty(STDERR_FILENO)), rate_(rate) {}

ProgressLine::~ProgressLine() {
    if (drawn_) std::fprintf(stderr, "\r%*s\r", Width, "");
}

void ProgressLine::update(int64_t done, int64_t total, int64_t clipped) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // last_ starts equal to begin_, so the first second alone holds back the first draw.
    if (now - begin_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - begin_).count();
    char line[Width + 1];
    if (total > 0) {
        const double share = static_cast<double>(done) / total;
        // Time left scales the time elapsed: 10 s at share 0.25 gives 10 / 0.25 - 10 = 30 s.
        std::snprintf(line, sizeof line, "%5.1f%%  %s elapsed  %s left  %lld clipped", share * 100,
                      clock(elapsed).c_str(), clock(elapsed / share - elapsed).c_str(),
                      static_cast<long long>(clipped));
    } else {
        std::snprintf(line, sizeof line, "%s rendered  %s elapsed  %lld clipped",
                      clock(static_cast<double>(done) / rate_).c_str(), clock(elapsed).c_str(),
                      static_cast<long long>(clipped));
    }
    // Padding to Width covers the tail of a longer line drawn before.
    std::fprintf(stderr, "\r%-*s", Width, line);
}

}  // namespace audio_modules

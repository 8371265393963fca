// The window of frames through which the play loops read the file. Forward refills start the
// window at the position's frame, backward ones end it at the frame after it; a refill that
// meets the window carries its boundary frame over, so continuous play reads each frame once.
#include <algorithm>

#include "PlayerModule.h"

void PlayerModule::fetchOutside(double position, float& left, float& right) {
    if (!(position >= 0.0 && position < frameCount)) {
        left = 0.0f;
        right = 0.0f;
        countSilentSample();
        return;
    }

    const int32_t h = static_cast<int32_t>(position);
    const int32_t entry = increment > 0.0 ? refillForward(h) : refillBackward(h);
    if (entry < 0) {
        // The file is taken to end before this frame; what the read left behind is not kept.
        cacheEnd = cacheStart;
        frameCount = h;
        posScale = frameCount > 1 ? 1.0 / (frameCount - 1.0) : 0.0;
        left = 0.0f;
        right = 0.0f;
        return;
    }
    // Past the last frame delivered lies silence.
    if (cacheEnd == h) {
        cacheL[entry + 1] = 0.0f;
        cacheR[entry + 1] = 0.0f;
    }
    interpolate(cacheL.get(), cacheR.get(), entry, position - h, left, right);
    idleCount = 0;
}

int32_t PlayerModule::refillForward(int32_t h) {
    // Only a window that holds the frame at cacheEnd can carry it over.
    if (h == cacheEnd && cacheEnd > cacheStart) {
        const int32_t last = cacheEnd - cacheStart;
        cacheL[0] = cacheL[last];
        cacheR[0] = cacheR[last];
        waveFile->seekFrame(h + 1);
        const int32_t n = waveFile->readFrames(&cacheL[1], &cacheR[1], cacheFrames - 1);
        // The carried frame plays even when nothing follows it: it is the file's last one.
        cacheStart = h;
        cacheEnd = h + std::max(n, 0);
        return 0;
    }
    waveFile->seekFrame(h);
    const int32_t n = waveFile->readFrames(cacheL.get(), cacheR.get(), cacheFrames);
    if (n <= 0) return -1;
    cacheStart = h;
    cacheEnd = h + n - 1;
    return 0;
}

int32_t PlayerModule::refillBackward(int32_t h) {
    const bool continues = h == cacheStart - 1 && cacheEnd > cacheStart;
    int32_t frames = cacheFrames;
    if (continues) {
        cacheL[cacheFrames - 1] = cacheL[0];
        cacheR[cacheFrames - 1] = cacheR[0];
        frames = cacheFrames - 1;
    }
    const int32_t s = std::max(h - (cacheFrames - 2), 0);
    cacheStart = s;
    waveFile->seekFrame(s);
    const int32_t n = waveFile->readFrames(cacheL.get(), cacheR.get(), frames);

    // The last frame the window now holds: the read ones, and the carried one when it
    // follows them directly.
    int32_t held = s + std::max(n, 0) - 1;
    if (continues && n == frames && s + frames == h + 1) held = h + 1;
    if (held < h) return -1;
    cacheEnd = std::min(h + 1, held);
    return h - s;
}

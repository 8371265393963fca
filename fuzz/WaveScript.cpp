#include "WaveScript.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "MemorySource.h"
#include "ScriptBytes.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

constexpr size_t StepBytes = 8;
constexpr float Sentinel = 1234.5f;

// Frame positions are any 32-bit value, so moving from one wraps around like the word it is.
int32_t wrapped(int32_t position, int32_t move) {
    return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(move));
}

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void readAndCheck(WaveFile& wave, int32_t frames) {
    // Exactly as long as asked, plus sentinels, so that the sanitizer sees any overrun.
    std::vector<float> left(frames + 1, Sentinel), right(frames + 1, Sentinel);
    const int32_t got = wave.readFrames(left.data(), right.data(), frames);
    check(got >= 0 && got <= frames);
    for (int32_t i = 0; i < got; ++i) {
        check(std::fabs(left[i]) <= 1.001f && std::fabs(right[i]) <= 1.001f);
        if (wave.channels() == 1) check(left[i] == right[i]);
    }
    for (int32_t i = got; i <= frames; ++i) check(left[i] == Sentinel && right[i] == Sentinel);
}

}  // namespace

void playWaveScript(const uint8_t* data, size_t size) {
    const size_t steps = size > 0 ? std::min<size_t>(data[size - 1], (size - 1) / StepBytes) : 0;
    const size_t fileSize = size > 0 ? size - 1 - steps * StepBytes : 0;
    std::vector<uint8_t> file(data, data + fileSize);
    MemorySource source(file);
    ScriptBytes script(data + fileSize, steps * StepBytes);

    WaveFile wave;
    if (wave.open(source) != WaveOpenResult::Ok) return;
    int32_t frames = wave.countFrames();
    check(frames >= 0);
    int32_t position = 0;
    for (size_t step = 0; step < steps; ++step) {
        const uint8_t kind = script.byte();
        const uint8_t amount = script.byte();
        const uint16_t count = script.u16();
        const int32_t value = script.i32();
        switch (kind % 6) {
            case 0:
                position = value;
                break;
            case 1:  // back or on from here
                position = wrapped(position, static_cast<int16_t>(value));
                break;
            case 2:  // at or past the end
                position = wrapped(frames, value & 0xFFFF);
                break;
            case 3:  // a rewritten header may now give any size
                frames = wave.countFrames();
                continue;
            case 4: {
                // Another program shortens the file, or writes more of it.
                const size_t kept = fileSize > 0 ? static_cast<uint32_t>(value) % fileSize : 0;
                file.assign(data, data + kept);
                continue;
            }
            case 5: {
                file.insert(file.end(), count % 4096, amount);
                continue;
            }
        }
        wave.seekFrame(position);
        readAndCheck(wave, count % (2 * WaveFile::MaxFramesPerRead + 1));
    }
}

}  // namespace audio_modules

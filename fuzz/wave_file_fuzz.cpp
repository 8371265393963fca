// WaveFile on a file made of the fuzzer's bytes, held in memory, read the way the player's
// window reads it.
#include <cstddef>
#include <cstdint>

#include "WaveScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio_modules::playWaveScript(data, size);
    return 0;
}

// WaveFile on a file made of the fuzzer's bytes, read the way the player's cache reads it.
#include <cstddef>
#include <cstdint>

#include "FuzzFolder.h"
#include "WaveScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzFolder() + "/input.wav";
    playWaveScript(data, size, path);
    return 0;
}

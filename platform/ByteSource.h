#pragma once

#include <cstdint>

namespace audio_modules {

// Bytes at absolute 32-bit offsets, read in order from a position that can be moved: what the
// WAVE reader reads through. Sources of 2 GiB or more are not handled.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to `bytes` bytes at the current position and advances past them. Returns the
    // count read, fewer than asked only at the end (0 there), or -1 on failure.
    virtual int32_t read(void* buffer, int32_t bytes) = 0;
    // Moves to an absolute offset, which may lie past the end; false when refused.
    virtual bool seek(int32_t offset) = 0;
    // The current offset, or -1 when it cannot be had.
    virtual int32_t position() = 0;
};

}  // namespace audio_modules

#pragma once

#include <cstddef>
#include <cstdint>

namespace audio_modules {

// Opens a file made of the bytes with WaveFile, from memory, counts its frames, then seeks
// and reads blocks as the player's window does: forward, backward and past the end, with the
// file shortened or lengthened while it is open. The last byte gives the number of 8-byte
// steps in front of it; the bytes before the steps are the file.
//
// Traps when a read answers more frames than asked, writes past the frames it answers, or
// gives a sample no 16-bit or 24-bit value makes.
void playWaveScript(const uint8_t* data, size_t size);

}  // namespace audio_modules

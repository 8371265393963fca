#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ModuleLibrary.h"

namespace audio_modules {

// Turns bytes into a sequence of host calls on a new instance of the library: options and
// Open, then pin values (NaN, infinities, denormals, huge numbers), out-of-range choices,
// pin-status events for any pin number, dispatcher opcodes with any values, process calls of
// any length and start within the host's block, and for a module with a file pin, loads of
// WAV files made from the bytes, rewritten while open. Ends with Close.
//
// `folder` holds the files the script writes; they are removed first, so a script's
// outcome depends on its bytes alone.
void playHostScript(const ModuleLibrary& library, const uint8_t* data, size_t size,
                    const std::string& folder);

}  // namespace audio_modules

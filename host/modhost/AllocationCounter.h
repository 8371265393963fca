#pragma once

namespace audio_modules {

// Counts heap allocations by interposing malloc, calloc, realloc and operator new in the
// modhost executable, which exports them so that every loaded library binds to them.
// Only requests made from outside modhost's own code count (the module and the libraries it
// calls), so the host's answers to callbacks during a process call are not blamed on it.
namespace allocation_counter {

void start();
// Stops counting; answers the allocations since start().
long stop();

}  // namespace allocation_counter

}  // namespace audio_modules

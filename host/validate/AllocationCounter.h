#pragma once

#include "ModuleLibrary.h"

namespace audio_modules {

// Counts the heap allocations of loaded module libraries between start() and stop(), on the
// thread that called start(); the host's answers to callbacks during a process call are not
// blamed on the module.
//
// Linux (AllocationCounter.cpp): malloc, calloc, realloc and operator new are interposed in
// the modhost executable, which exports them so that every loaded library binds to them;
// only requests made from outside modhost's own code count (the module and the libraries it
// calls).
// Windows (AllocationCounterWin32.cpp): a module links its C++ runtime statically, so its
// operator new is its own; what it imports is redirected instead: the C runtime's allocation
// functions from msvcrt.dll and the system's from kernel32.dll, in the library's import
// address table, once watch() has been called for it.
namespace allocation_counter {

// Makes the allocations of `library` counted (nothing to do on Linux).
void watch(const ModuleLibrary& library);

void start();
// Stops counting; answers the allocations since start().
long stop();

}  // namespace allocation_counter

}  // namespace audio_modules

#pragma once

// What a faulty library does while it loads, before any host call: its static initialisation
// crashes (FAULT_LOAD_CRASH), aborts (FAULT_LOAD_ABORT), never returns (FAULT_LOAD_HANG) or
// ends the process as a success (FAULT_LOAD_EXIT).
#include <csignal>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace audio_modules {

namespace {

[[maybe_unused]] int loadFault() {
#if defined(FAULT_LOAD_CRASH) && defined(_WIN32)
    __builtin_trap();
#elif defined(FAULT_LOAD_CRASH)
    std::raise(SIGSEGV);
#elif defined(FAULT_LOAD_ABORT)
    std::abort();
#elif defined(FAULT_LOAD_HANG) && defined(_WIN32)
    for (;;) Sleep(INFINITE);
#elif defined(FAULT_LOAD_HANG)
    for (;;) pause();
#elif defined(FAULT_LOAD_EXIT)
    std::exit(0);
#endif
    return 0;
}

#if defined(FAULT_LOAD_CRASH) || defined(FAULT_LOAD_ABORT) || defined(FAULT_LOAD_HANG) || \
    defined(FAULT_LOAD_EXIT)
[[maybe_unused]] const int loaded = loadFault();
#endif

}  // namespace

}  // namespace audio_modules

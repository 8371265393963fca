#pragma once

// Calling convention and export of every entry point shared with the host: C linkage,
// caller-cleans (cdecl) on 32-bit Windows. Which names a library exports is decided by its
// version script or module-definition file; this only makes the definition visible.
#if defined(_WIN32) && defined(__i386__)
#define MODULE_CALL __cdecl
#else
#define MODULE_CALL
#endif

#if defined(_WIN32)
#define MODULE_EXPORT extern "C"
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

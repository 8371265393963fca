/*
 * Interposes the C allocation functions and the C++ allocation operators of the process and counts
 * the requests that come from outside the host executable. Every allocating entry point first
 * makes sure the next definitions in link order are known, then notes its caller and passes the
 * request on; releases go through without being noted. The flag and the count are per thread, so
 * stop() has to run on the thread that ran start(). Requests that arrive while dlsym is still at
 * work are served from the arena and never counted.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#define INTERPOSED __attribute__((visibility("default")))

namespace {

using MallocFunction = void* (*)(size_t);
using CallocFunction = void* (*)(size_t, size_t);
using ReallocFunction = void* (*)(void*, size_t);
using FreeFunction = void (*)(void*);

MallocFunction nextMalloc = nullptr;
CallocFunction nextCalloc = nullptr;
ReallocFunction nextRealloc = nullptr;
FreeFunction nextFree = nullptr;

// dlsym may itself allocate while the next functions are being looked up; it is served from
// here, and such blocks are never released.
alignas(std::max_align_t) char earlyArena[16384];
size_t earlyUsed = 0;
bool resolving = false;

void* earlyAllocate(size_t size) {
    // Rounds up to a multiple of the strictest alignment, so the next block starts aligned too:
    // with an alignment of 16, a size of 20 gives (20 + 15) & ~15 = 32.
    const size_t rounded =
        (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (earlyUsed + rounded > sizeof earlyArena) std::abort();
    void* block = earlyArena + earlyUsed;
    earlyUsed += rounded;
    return block;
}

bool isEarly(const void* block) {
    return block >= earlyArena && block < earlyArena + sizeof earlyArena;
}

void resolve() {
    // nextFree is assigned last and so marks the lookup as finished. A request made by dlsym
    // itself returns here with `resolving` still true, which sends it to the arena instead of into
    // endless recursion.
    if (nextFree != nullptr || resolving) return;
    resolving = true;
    nextMalloc = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
    nextCalloc = reinterpret_cast<CallocFunction>(dlsym(RTLD_NEXT, "calloc"));
    nextRealloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_NEXT, "realloc"));
    nextFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

thread_local bool counting = false;
thread_local long counted = 0;
const void* hostBase = nullptr;

void note(const void* caller) {
    if (!counting) return;
    Dl_info info;
    // A caller belongs to the host when its address lies in the object loaded at hostBase; one
    // that dladdr can't place is counted.
    if (dladdr(caller, &info) != 0 && info.dli_fbase == hostBase) return;
    ++counted;
}

void* allocate(size_t size, const void* caller) {
    resolve();
    if (resolving) return earlyAllocate(size);
    note(caller);
    // Asking for at least one byte keeps a null result meaning failure, which operator new turns
    // into bad_alloc.
    return nextMalloc(size == 0 ? 1 : size);
}

void release(void* block) {
    // Arena blocks have to be caught before the real free, which doesn't know them.
    if (block == nullptr || isEarly(block)) return;
    resolve();
    nextFree(block);
}

}  // namespace

namespace audio_modules {
namespace allocation_counter {

void watch(const ModuleLibrary&) {}

void start() {
    Dl_info info;
    // The address of a function defined here identifies the executable; the base is looked up once
    // and kept.
    if (hostBase == nullptr && dladdr(reinterpret_cast<void*>(&start), &info) != 0) {
        hostBase = info.dli_fbase;
    }
    counted = 0;
    counting = true;
}

long stop() {
    counting = false;
    return counted;
}

}  // namespace allocation_counter
}  // namespace audio_modules

extern "C" {

INTERPOSED void* malloc(size_t size) noexcept {
    // The return address is taken in the entry point itself: inside allocate() it would point into
    // the host, and nothing would count.
    return allocate(size, __builtin_return_address(0));
}

INTERPOSED void* calloc(size_t count, size_t size) noexcept {
    resolve();
    if (resolving) return earlyAllocate(count * size);  // the arena starts zeroed
    note(__builtin_return_address(0));
    return nextCalloc(count, size);
}

INTERPOSED void* realloc(void* block, size_t size) noexcept {
    resolve();
    if (resolving || isEarly(block)) {
        // An arena block can't go to the real realloc, so its contents move to a new block. Its
        // old size isn't recorded, hence the copy is limited by the end of the arena.
        void* moved = resolving ? earlyAllocate(size) : nextMalloc(size);
        if (block != nullptr && moved != nullptr) {
            const size_t available = earlyArena + sizeof earlyArena - static_cast<char*>(block);
            std::memcpy(moved, block, size < available ? size : available);
        }
        return moved;
    }
    note(__builtin_return_address(0));
    return nextRealloc(block, size);
}

INTERPOSED void free(void* block) noexcept { release(block); }

}  // extern "C"

INTERPOSED void* operator new(size_t size) {
    // Calls allocate() and not malloc, since malloc would see the host as its caller and leave the
    // request out.
    void* block = allocate(size, __builtin_return_address(0));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

INTERPOSED void* operator new[](size_t size) {
    void* block = allocate(size, __builtin_return_address(0));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

INTERPOSED void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, __builtin_return_address(0));
}

INTERPOSED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, __builtin_return_address(0));
}

INTERPOSED void operator delete(void* block) noexcept { release(block); }
INTERPOSED void operator delete[](void* block) noexcept { release(block); }
INTERPOSED void operator delete(void* block, size_t) noexcept { release(block); }
INTERPOSED void operator delete[](void* block, size_t) noexcept { release(block); }
INTERPOSED void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
INTERPOSED void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

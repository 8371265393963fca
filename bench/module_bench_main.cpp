/*
 * Replaces the global operator new and delete with malloc and free, counting each allocation
 * request for allocationCount() to report, and supplies the benchmarks' main.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "BenchSupport.h"

namespace {

// Constant-initialized, so allocations by static initializers before main are counted too.
std::atomic<int64_t> allocations{0};

}  // namespace

namespace audio_modules {

int64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace audio_modules

// Every operator new of the process, the module libraries' included, comes here.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would throw here as if memory had run out.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Forwards, so an array allocation counts once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// Frees are not counted: the total never falls.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();

/*
 * Replaces the program's ordinary operator new and delete with versions over malloc and free that
 * consult shared atomics. The two scope classes reset their counters before they raise their flag,
 * and lower it when destroyed. The state is global: calls from all threads count, and a second
 * object of the same class restarts the first one's count.
 */
#include "TestHeap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<int> heapCalls{0};
std::atomic<bool> failing{false};
std::atomic<int> nothrowAsked{0};
std::atomic<int> firstFailure{0};

void* allocate(std::size_t size) {
    if (counting) ++heapCalls;
    // malloc(0) may answer null, which would look like a failure, so an empty request takes one
    // byte.
    return std::malloc(size != 0 ? size : 1);
}

void* allocateNothrow(std::size_t size) {
    // Requests are numbered from 0: with firstFailure 2, numbers 0 and 1 succeed and later ones
    // get null. A refused request never reaches allocate(), so heapCalls leaves it out.
    const int asked = nothrowAsked++;
    if (failing && asked >= firstFailure) return nullptr;
    return allocate(size);
}

void* allocateOrThrow(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}

void release(void* block) {
    // Deleting null is legal and releases nothing, so it is not counted.
    if (counting && block != nullptr) ++heapCalls;
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNothrow(size);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace audio_modules {

namespace test_heap {

CountCalls::CountCalls() {
    heapCalls = 0;
    counting = true;
}
CountCalls::~CountCalls() { counting = false; }
int CountCalls::calls() const { return heapCalls; }

FailNothrowAllocations::FailNothrowAllocations(int first) {
    nothrowAsked = 0;
    firstFailure = first;
    failing = true;
}
FailNothrowAllocations::~FailNothrowAllocations() { failing = false; }
int FailNothrowAllocations::asked() const { return nothrowAsked; }

}  // namespace test_heap

}  // namespace audio_modules

// Linked into every module DLL. The runtime's non-throwing new calls the throwing one and
// catches its exception, which brings in the exception machinery: its first throw takes a
// thread-local-storage slot that is never given back when the DLL is unloaded. These ask the
// C heap directly, as the runtime's delete expects, and throw nothing.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

/*
 * Counts a module's allocations by overwriting entries of its import address table with hooks that
 * note the call and then forward it. The tables pair each imported name with a hook and with the
 * place that keeps the real address; watch() walks the module's imports and patches those it finds
 * there. Only the watched library's own table changes, so what the C runtime asks of the system on
 * behalf of a malloc isn't counted a second time. The hooks stay in place after stop() and merely
 * forward while no thread is being counted.
 */
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "AllocationCounter.h"

namespace audio_modules {
namespace {

// Atomic because a hook can run on any thread of the process while start() and stop() write; no
// running thread has the id 0.
std::atomic<DWORD> countingThread{0};  // 0: not counting
std::atomic<long> counted{0};

void note() {
    // Calls on other threads fail the comparison, and so does every call while the id is 0.
    if (countingThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) ++counted;
}

// One redirected import: `call` counts, then calls the function the library was bound to.
// `Id` gives each import its own `original`.
template <int Id, class Result, class... Arguments>
struct CrtImport {
    // Without `Id`, imports with equal signatures, such as realloc and _expand, would be one type
    // and overwrite each other's address.
    static inline Result(__cdecl* original)(Arguments...) = nullptr;
    static Result __cdecl call(Arguments... arguments) {
        // Noted before the call, so a request that fails counts as well.
        note();
        return original(arguments...);
    }
};

template <int Id, class Result, class... Arguments>
struct SystemImport {
    // Kept apart from CrtImport for the calling convention: in 32-bit code WINAPI functions clear
    // the stack themselves and __cdecl ones leave that to the caller.
    static inline Result(WINAPI* original)(Arguments...) = nullptr;
    static Result WINAPI call(Arguments... arguments) {
        note();
        return original(arguments...);
    }
};

struct Redirect {
    const char* name;
    void* hook;
    void** original;
};

template <class Import>
Redirect redirect(const char* name) {
    // Erasing the signatures lets one table hold functions of different types; `original` is the
    // address of the import's static pointer, which patch() fills.
    return {name, reinterpret_cast<void*>(&Import::call),
            reinterpret_cast<void**>(&Import::original)};
}

// Every function of the C runtime that hands out a new or grown block.
const Redirect CrtRedirects[] = {
    redirect<CrtImport<0, void*, size_t>>("malloc"),
    redirect<CrtImport<1, void*, size_t, size_t>>("calloc"),
    redirect<CrtImport<2, void*, void*, size_t>>("realloc"),
    redirect<CrtImport<3, void*, void*, size_t, size_t>>("_recalloc"),
    redirect<CrtImport<4, void*, void*, size_t>>("_expand"),
    redirect<CrtImport<5, void*, size_t, size_t>>("_aligned_malloc"),
    redirect<CrtImport<6, void*, void*, size_t, size_t>>("_aligned_realloc"),
    redirect<CrtImport<7, void*, size_t, size_t, size_t>>("_aligned_offset_malloc"),
    redirect<CrtImport<8, void*, void*, size_t, size_t, size_t>>("_aligned_offset_realloc"),
    redirect<CrtImport<9, char*, const char*>>("_strdup"),
    redirect<CrtImport<10, wchar_t*, const wchar_t*>>("_wcsdup"),
};

// And of the system: its heaps, the local and global heaps, and fresh pages.
const Redirect SystemRedirects[] = {
    redirect<SystemImport<0, LPVOID, HANDLE, DWORD, SIZE_T>>("HeapAlloc"),
    redirect<SystemImport<1, LPVOID, HANDLE, DWORD, LPVOID, SIZE_T>>("HeapReAlloc"),
    redirect<SystemImport<2, HLOCAL, UINT, SIZE_T>>("LocalAlloc"),
    redirect<SystemImport<3, HLOCAL, HLOCAL, SIZE_T, UINT>>("LocalReAlloc"),
    redirect<SystemImport<4, HGLOBAL, UINT, SIZE_T>>("GlobalAlloc"),
    redirect<SystemImport<5, HGLOBAL, HGLOBAL, SIZE_T, UINT>>("GlobalReAlloc"),
    redirect<SystemImport<6, LPVOID, LPVOID, SIZE_T, DWORD, DWORD>>("VirtualAlloc"),
};

template <size_t Count>
const Redirect* find(const Redirect (&redirects)[Count], const char* name) {
    for (const Redirect& redirect : redirects) {
        if (std::strcmp(redirect.name, name) == 0) return &redirect;
    }
    return nullptr;
}

const Redirect* redirectFor(const char* library, const char* name) {
    // Library names are compared without regard to case, as import tables spell them either way,
    // but function names have to match exactly.
    if (_stricmp(library, "msvcrt.dll") == 0) return find(CrtRedirects, name);
    if (_stricmp(library, "kernel32.dll") == 0) return find(SystemRedirects, name);
    return nullptr;
}

void patch(ULONG_PTR& slot, const Redirect& redirect) {
    const ULONG_PTR hook = reinterpret_cast<ULONG_PTR>(redirect.hook);
    if (slot == hook) return;  // watched before
    // Stored before the slot changes, because another thread may call through the hook as soon as
    // it is in place. A second library finds the pointer set and shares the first one's address.
    if (*redirect.original == nullptr) *redirect.original = reinterpret_cast<void*>(slot);
    DWORD protection = 0;
    // The table may lie in read-only pages. If they can't be made writable the slot keeps its real
    // address, and calls through it work uncounted.
    if (!VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection)) return;
    slot = hook;
    // Restores the old protection; the last argument is there because VirtualProtect fails without
    // a place for the previous value.
    VirtualProtect(&slot, sizeof slot, protection, &protection);
}

// Walks the library's import descriptors: the names in the lookup table, the bound
// addresses in the import address table beside it.
void redirectImports(HMODULE module) {
    // A module handle is the address of the loaded image, so the relative addresses in its headers
    // need only this base added.
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->OriginalFirstThunk == 0) continue;  // no names to go by
        const char* library = reinterpret_cast<const char*>(base + descriptor->Name);
        auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        // Both arrays run in step up to a zero entry. The loader has replaced the slots with
        // function addresses, so only the lookup table still leads to the names.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to look up and stays as bound.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const Redirect* redirect =
                redirectFor(library, reinterpret_cast<const char*>(byName->Name));
            if (redirect != nullptr) patch(slots->u1.Function, *redirect);
        }
    }
}

}  // namespace

namespace allocation_counter {

void watch(const ModuleLibrary& library) {
    // Watching a library twice is harmless, since patch() skips slots that already hold the hook.
    redirectImports(static_cast<HMODULE>(library.nativeHandle()));
}

void start() {
    // Cleared before the thread id is set, so that no hook counts into the old total.
    counted = 0;
    countingThread = GetCurrentThreadId();
}

long stop() {
    countingThread = 0;
    return counted;
}

}  // namespace allocation_counter
}  // namespace audio_modules

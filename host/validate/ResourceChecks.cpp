// What the process holds before and after many cycles of an instance's life, in one child:
// a module that keeps memory or a file open per instance runs a real host out of them.
#include <cmath>
#include <cstdio>
#include <string>

#include "Checks.h"
#include "Rig.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which mallinfo2 does not see; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define MODHOST_SANITIZED_HEAP
#endif
#endif

namespace audio_modules {

namespace {

constexpr int WarmUp = 8;
constexpr int Cycles = 128;
// Growth per instance that fails: a host that makes instances for hours must stay flat.
constexpr double HeapPerInstance = 1024;
constexpr double SpacePerInstance = 64 * 1024;
constexpr long ExtraDescriptors = 1;  // what a library may open once, lazily

struct Holdings {
    double heap = 0;       // bytes allocated and not freed (Windows: committed private memory)
    double space = 0;      // bytes of address space (not measured on Windows)
    long descriptors = 0;  // open descriptors (Windows: handles)
};

Holdings holdings() {
    Holdings now;
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    now.heap = static_cast<double>(memory.PrivateUsage);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    now.descriptors = static_cast<long>(handles);
#else
#if defined(MODHOST_SANITIZED_HEAP)
    now.heap = static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    now.heap = static_cast<double>(info.uordblks + info.hblkhd);
#endif
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(statm, "%lu", &pages) == 1) {
            now.space = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
        }
        std::fclose(statm);
    }
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(folder)) now.descriptors += entry->d_name[0] != '.';
        closedir(folder);
    }
#endif
    return now;
}

void cycle(const Context& context) {
    Rig rig(context);
    for (int call = 0; call < 2; ++call) rig.process(0, context.blockSize);
}

std::string bytes(double amount) {
    char text[32];
    if (std::fabs(amount) >= 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB", amount / (1024 * 1024));
    } else if (std::fabs(amount) >= 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", amount / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f bytes", amount);
    }
    return text;
}

Outcome checkResources(const Context& context) {
    Outcome outcome;
    for (int i = 0; i < WarmUp; ++i) cycle(context);
    const Holdings before = holdings();
    for (int i = 0; i < Cycles; ++i) cycle(context);
    const Holdings after = holdings();
    const std::string cycles = " over " + std::to_string(Cycles) +
                               " create, open, process and close cycles (after " +
                               std::to_string(WarmUp) + " to warm up)";
    const double heap = after.heap - before.heap;
    const long descriptors = after.descriptors - before.descriptors;
#if defined(_WIN32)
    const char* heapName = "private memory";
    const char* descriptorName = "handle";
#else
    const char* heapName = "heap";
    const char* descriptorName = "descriptor";
#endif
    // Every kind of growth in one message.
    std::string grown;
    const auto add = [&](const std::string& what) { grown += (grown.empty() ? "" : "; ") + what; };
    if (heap > HeapPerInstance * Cycles) {
        add(std::string(heapName) + " grew by " + bytes(heap) + ", " + bytes(heap / Cycles) +
            " per instance");
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory waits in quarantine, so the address space grows
    // regardless.
    if (const double space = after.space - before.space; space > SpacePerInstance * Cycles) {
        add("address space grew by " + bytes(space) + ", " + bytes(space / Cycles) +
            " per instance");
    }
#endif
    if (descriptors > ExtraDescriptors) {
        char each[32];
        std::snprintf(each, sizeof each, "%.2g", static_cast<double>(descriptors) / Cycles);
        add(std::to_string(descriptors) + " more open " + descriptorName + "s (" +
            std::to_string(before.descriptors) + " before, " + std::to_string(after.descriptors) +
            " after), " + each + " per instance");
    }
    if (!grown.empty()) outcome.fail(grown + cycles);
    return outcome;
}

}  // namespace

const std::vector<Check>& resourceChecks() {
    static const std::vector<Check> checks = {
        {"resources", "no memory or descriptors kept over many instances", checkResources},
    };
    return checks;
}

}  // namespace audio_modules

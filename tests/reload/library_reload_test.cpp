// A host may unload a module library when its last instance goes and load it again for the
// next patch, thousands of times in one session: every cycle must give back all it took,
// thread-local-storage slots included, of which a process has only about a thousand.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "HostedModule.h"
#include "ModulePaths.h"

namespace {

constexpr int Cycles = 5000;

// How many slots TlsAlloc still hands out before the process runs out; gives them back.
size_t freeTlsSlots() {
    std::vector<DWORD> taken;
    for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) {
        taken.push_back(slot);
    }
    for (DWORD slot : taken) TlsFree(slot);
    return taken.size();
}

class LibraryReloadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryReloadTest, LoadsAndFreesWithoutLosingThreadLocalSlots) {
    const std::string path = modulePath(GetParam());
    auto cycle = [&path](int number) {
        std::string error;
        const auto library = ModuleLibrary::open(path, error);
        ASSERT_NE(library, nullptr) << "cycle " << number << ": " << error;
        const auto instance = hostModule(*library, HostOptions{});
        ASSERT_NE(instance, nullptr) << "cycle " << number;
        instance->open();
        instance->run(64);
        ASSERT_EQ(instance->close(), 1) << "cycle " << number;
    };
    const size_t before = freeTlsSlots();
    int done = 0;
    // A first look well before a leak would run the process out of slots and abort it.
    for (int checkpoint : {100, Cycles}) {
        for (; done < checkpoint; ++done) ASSERT_NO_FATAL_FAILURE(cycle(done));
        ASSERT_EQ(freeTlsSlots(), before) << "after " << done << " cycles";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, LibraryReloadTest,
                         ::testing::Values("wave_player", "soft_distortion", "band_equalizer"));

}  // namespace

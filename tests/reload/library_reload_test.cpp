// A host may unload a module library when its last instance goes and load it again for the
// next patch, thousands of times in one session: every cycle must give back the
// thread-local-storage slots it took, of which a process has only about a thousand.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "ModulePaths.h"
#include "ProjectModule.h"

namespace audio_modules {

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

// The functions a loaded DLL imports by name, from every DLL it imports from.
std::vector<std::string> importedNames(HMODULE module) {
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    for (auto* from =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         from->Name != 0; ++from) {
        for (auto* thunk =
                 reinterpret_cast<const IMAGE_THUNK_DATA*>(base + from->OriginalFirstThunk);
             thunk->u1.AddressOfData != 0; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) continue;
            names.push_back(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)
                    ->Name);
        }
    }
    return names;
}

class LibraryReloadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryReloadTest, LoadsAndFreesWithoutLosingThreadLocalSlots) {
    const std::string path = modulePath(GetParam());
    auto cycle = [&path](int number) {
        std::string error;
        const auto library = ModuleLibrary::open(path, error);
        ASSERT_NE(library, nullptr) << "cycle " << number << ": " << error;
        const auto instance = createInstance(*library, HostOptions{});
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

// Nothing linked into the library can take a slot, not even on a path no test reaches (the
// first exception thrown would take one).
TEST_P(LibraryReloadTest, ImportsNoWayToTakeAThreadLocalSlot) {
    const auto library = openProjectModule(GetParam());
    const HMODULE module = GetModuleHandleA((std::string(GetParam()) + ".dll").c_str());
    ASSERT_NE(module, nullptr);
    const std::vector<std::string> names = importedNames(module);
    EXPECT_NE(std::find(names.begin(), names.end(), "malloc"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "TlsAlloc"), names.end());
}

INSTANTIATE_TEST_SUITE_P(EveryModule, LibraryReloadTest,
                         ::testing::Values("wave_player", "soft_distortion", "band_equalizer"));

}  // namespace

}  // namespace audio_modules

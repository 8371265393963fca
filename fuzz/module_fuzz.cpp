// One module library, built for fuzzing, driven through the host core by the fuzzer's bytes.
// FUZZ_MODULE names the library's file in the build's module folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "FuzzFolder.h"
#include "HostScript.h"
#include "ModuleLibrary.h"

namespace {

std::unique_ptr<audio_modules::ModuleLibrary> library;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded before the first input, so that the fuzzer sees the library's coverage.
    std::string error;
    library = audio_modules::ModuleLibrary::open(FUZZ_MODULE, error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio_modules::playHostScript(*library, data, size, audio_modules::fuzzFolder());
    return 0;
}

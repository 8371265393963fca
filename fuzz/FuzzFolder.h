#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace audio_modules {

// A folder of this process for the files a fuzz target writes, under $TMPDIR or /tmp.
inline const std::string& fuzzFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return folder;
}

}  // namespace audio_modules

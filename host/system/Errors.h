#pragma once

#include <stdexcept>

namespace audio_modules {

// A bad command line, pin or value: modhost exits with 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A valid command that could not be carried out (a file, a library, a failed check): exit 2.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace audio_modules

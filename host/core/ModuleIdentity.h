#pragma once

#include <stdexcept>
#include <string>

#include "ModuleLibrary.h"

namespace audio_modules {

// Who a library says it is.
struct ModuleIdentity {
    std::string identifier;
    std::string name;
    std::string about;
};

// A library that does not say who it is.
struct IdentityError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Asks the library (the module frame) or a fresh instance (the event-list frame); throws
// IdentityError when it does not answer.
ModuleIdentity identifyModule(const ModuleLibrary& library);

const char* frameName(ModuleFrame frame);

}  // namespace audio_modules

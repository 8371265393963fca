#pragma once

#include <string>

#include "ModuleLibrary.h"

// Who a library says it is.
struct ModuleIdentity {
    std::string identifier;
    std::string name;
    std::string about;
};

// Asks the library (the module frame) or a fresh instance (the event-list frame); throws
// Failure when it does not answer.
ModuleIdentity identifyModule(const ModuleLibrary& library);

const char* frameName(ModuleFrame frame);

#pragma once

#include <memory>
#include <string>

#include "ModuleLibrary.h"

namespace audio_modules {

// One of the project's module libraries from the build that holds the test ("wave_player").
// Throws std::runtime_error, which fails the test, when it cannot be opened.
std::unique_ptr<ModuleLibrary> openProjectModule(const std::string& name);

}  // namespace audio_modules

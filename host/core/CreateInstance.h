#pragma once

#include <memory>

#include "ModuleInstance.h"
#include "ModuleLibrary.h"

namespace audio_modules {

// A new instance of the library's module, hosted by the host of its frame; null when the
// library does not create one. Throws NullEntryError for a record with a null entry.
std::unique_ptr<ModuleInstance> createInstance(const ModuleLibrary& library,
                                               const HostOptions& options);

}  // namespace audio_modules

/*
 * Turns a failed open of a module library into an exception carrying the module's name and the
 * open error, so callers never receive null.
 */
#include "ProjectModule.h"

#include <stdexcept>

#include "ModulePaths.h"

namespace audio_modules {

std::unique_ptr<ModuleLibrary> openProjectModule(const std::string& name) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(modulePath(name), error);
    if (library == nullptr) throw std::runtime_error("cannot open " + name + ": " + error);
    return library;
}

}  // namespace audio_modules

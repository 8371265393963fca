/*
 * Turns a module name or a path into an opened library or a Failure that names the file, and
 * shortens paths to labels for messages.
 */
#include "ModuleLookup.h"

#include <filesystem>

#include "Errors.h"
#include "ModulePaths.h"

namespace fs = std::filesystem;

namespace {

bool isProjectModule(const std::string& name) {
    return name == "wave_player" || name == "soft_distortion" || name == "band_equalizer";
}

// One of our three modules by name, found in the build beside modhost; anything else a path.
std::string libraryPath(const std::string& nameOrPath) {
    return isProjectModule(nameOrPath) ? modulePath(nameOrPath) : nameOrPath;
}

}  // namespace

std::unique_ptr<ModuleLibrary> loadModule(const std::string& nameOrPath) {
    const std::string path = libraryPath(nameOrPath);
    std::error_code ignored;
    // Checked before opening, so that a missing file gets a plain message, with a hint about the
    // build for a project module.
    if (!fs::exists(path, ignored)) {
        throw Failure("cannot load " + path + ": no such file" +
                      (isProjectModule(nameOrPath) ? " (is the module built?)" : ""));
    }
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
    if (library == nullptr) throw Failure("cannot load " + path + ": " + error);
    return library;
}

// Strips the folder and the last suffix: "modules/wave_player.so" gives "wave_player", and a bare
// name stays as it is.
std::string moduleLabel(const std::string& nameOrPath) {
    return fs::path(nameOrPath).stem().string();
}

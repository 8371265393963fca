#include "ModuleLookup.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "Errors.h"

namespace fs = std::filesystem;

namespace {

// build/<preset>/host/modhost -> build/<preset>/modules
fs::path moduleFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    const fs::path self(std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0));
    return self.parent_path().parent_path() / "modules";
}

bool isProjectModule(const std::string& name) {
    return name == "wave_player" || name == "soft_distortion" || name == "band_equalizer";
}

}  // namespace

std::string modulePath(const std::string& nameOrPath) {
    if (isProjectModule(nameOrPath)) return (moduleFolder() / (nameOrPath + ".so")).string();
    return nameOrPath;
}

std::unique_ptr<ModuleLibrary> loadModule(const std::string& nameOrPath) {
    const std::string path = modulePath(nameOrPath);
    std::error_code ignored;
    if (!fs::exists(path, ignored)) {
        throw Failure("cannot load " + path + ": no such file" +
                      (isProjectModule(nameOrPath) ? " (is the module built?)" : ""));
    }
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
    if (library == nullptr) throw Failure("cannot load " + path + ": " + error);
    return library;
}

std::string moduleLabel(const std::string& nameOrPath) {
    return fs::path(nameOrPath).stem().string();
}

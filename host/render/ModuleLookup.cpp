#include "ModuleLookup.h"

#include <filesystem>

#include "Errors.h"
#include "ModulePaths.h"
#include "System.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

}  // namespace

std::vector<std::string> ModuleFinder::folders() const {
    std::vector<std::string> folders;
    for (const std::string& folder : moduleSearchPath(commandLineFolders_)) {
        folders.push_back(os::fileName(os::filePath(folder).lexically_normal()));
    }
    return folders;
}

std::string ModuleFinder::find(const std::string& name) const {
    for (const std::string& folder : folders()) {
        const fs::path candidate = os::filePath(folder) / moduleFileName(name);
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored)) return os::fileName(candidate);
    }
    return "";
}

std::unique_ptr<ModuleLibrary> ModuleFinder::load(const std::string& nameOrPath) const {
    std::string path = nameOrPath;
    if (!isLibraryPath(nameOrPath)) {
        path = find(nameOrPath);
        if (path.empty()) {
            throw Failure("no module " + nameOrPath + " (" + moduleFileName(nameOrPath) + ") in " +
                          joined(folders()) + "; modhost list shows the modules it finds");
        }
    }
    std::error_code ignored;
    if (!fs::exists(os::filePath(path), ignored))
        throw Failure("cannot load " + path + ": no such file");
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
    if (library == nullptr) throw Failure("cannot load " + path + ": " + error);
    return library;
}

std::string moduleLabel(const std::string& nameOrPath) {
    return os::fileName(os::filePath(nameOrPath).stem());
}

}  // namespace audio_modules

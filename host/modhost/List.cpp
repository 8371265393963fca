#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "Commands.h"
#include "Errors.h"
#include "ModuleIdentity.h"
#include "ModuleLookup.h"
#include "ModulePaths.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

const char* shortFrameName(ModuleFrame frame) {
    return frame == ModuleFrame::Module ? "module" : "event list";
}

// The module libraries in one folder, by file name.
std::vector<fs::path> librariesIn(const std::string& folder) {
    std::vector<fs::path> libraries;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (entry.is_regular_file() && file == moduleFileName(entry.path().stem().string())) {
            libraries.push_back(entry.path());
        }
    }
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

}  // namespace

int runList() {
    const std::vector<std::string> folders = moduleFolders();
    std::printf("module path, searched in this order:\n");
    for (const std::string& folder : folders) {
        std::error_code ignored;
        std::printf("  %s%s\n", folder.c_str(),
                    fs::is_directory(folder, ignored) ? "" : "  (no such folder)");
    }
    std::printf("modules:\n");
    std::set<std::string> found;
    for (const std::string& folder : folders) {
        for (const fs::path& file : librariesIn(folder)) {
            const std::string name = file.stem().string();
            const bool hidden = !found.insert(name).second;
            std::string error;
            const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(file, error);
            std::string description;
            if (library == nullptr) {
                description = "not a module library: " + error;
            } else {
                try {
                    const ModuleIdentity identity = identifyModule(*library);
                    description = std::string(shortFrameName(library->frame())) + "  " +
                                  identity.identifier + "  \"" + identity.name + "\"";
                } catch (const IdentityError& failure) {
                    description = failure.what();
                }
            }
            std::printf("  %-16s %s\n    %s%s\n", name.c_str(), description.c_str(), file.c_str(),
                        hidden ? "  (hidden by the one above of that name)" : "");
        }
    }
    if (found.empty()) std::printf("  none\n");
    return 0;
}

}  // namespace audio_modules

#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ModuleLibrary.h"

namespace audio_modules {

// Where modules named by name are found: the folders the command line names (--modules),
// then the rest of the module path.
class ModuleFinder {
public:
    ModuleFinder() = default;
    explicit ModuleFinder(std::vector<std::string> commandLineFolders)
        : commandLineFolders_(std::move(commandLineFolders)) {}

    // The folders searched for a module named by name, in order (see moduleSearchPath), each
    // written without "." and ".." steps.
    std::vector<std::string> folders() const;
    // The library a command-line argument names, opened: a module by name (the first
    // <name>.so of the folders), or any library by path. Throws Failure naming the file, or
    // the folders searched, when it does not load.
    std::unique_ptr<ModuleLibrary> load(const std::string& nameOrPath) const;

private:
    // The library file of a module named by name, or empty when no folder holds it.
    std::string find(const std::string& name) const;

    std::vector<std::string> commandLineFolders_;
};

// A short name for messages: the file name without folder and suffix.
std::string moduleLabel(const std::string& nameOrPath);

}  // namespace audio_modules

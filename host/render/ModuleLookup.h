#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ModuleIdentity.h"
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
    // The path of the library load would open, there as a file. Throws Failure as load does.
    std::string locate(const std::string& nameOrPath) const;

private:
    // The library file of a module named by name, or empty when no folder holds it.
    std::string find(const std::string& name) const;

    std::vector<std::string> commandLineFolders_;
};

// A short name for messages: the file name without folder and suffix.
std::string moduleLabel(const std::string& nameOrPath);

// Who a library says it is, and in which frame.
struct LibraryIdentity {
    ModuleFrame frame = ModuleFrame::Module;
    ModuleIdentity identity;
};

// Seconds a library may take to load and say who it is before it is given up.
constexpr double IdentifyTimeout = 5.0;
// The hidden option of `modhost list` that makes it the child below.
constexpr const char* IdentifyChildOption = "--identify-in-child";

// Loads the library at `path` and asks who it is in a child process (os::runInChild), so that
// one whose loading or identification crashes or never returns cannot take the caller with
// it. Throws IdentityError, in words that name the library: not a module library (with the
// loader's reason), no answer within `timeout` seconds, crashed, or no identity.
LibraryIdentity identifyInChild(const std::string& path, double timeout = IdentifyTimeout);

// The child's side where the system starts this program again (`modhost list
// --identify-in-child PATH`): the answer on standard output, the verdict as the exit code.
int identifyForParent(const std::string& path);

}  // namespace audio_modules

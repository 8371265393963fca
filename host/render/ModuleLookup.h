#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ModuleLibrary.h"

namespace audio_modules {

// Folders from the command line (--modules), searched before the rest of the module path.
void setModuleFolders(const std::vector<std::string>& folders);

// The folders searched for a module named by name, in order (see moduleSearchPath), each
// written without "." and ".." steps.
std::vector<std::string> moduleFolders();

// The library a command-line argument names, opened: a module by name (the first
// <name>.so on the module path), or any library by path. Throws Failure naming the file, or
// the folders searched, when it does not load.
std::unique_ptr<ModuleLibrary> loadModule(const std::string& nameOrPath);

// A short name for messages: the file name without folder and suffix.
std::string moduleLabel(const std::string& nameOrPath);

}  // namespace audio_modules

#pragma once

#include <memory>
#include <string>

#include "ModuleLibrary.h"

// The library a command-line argument names, opened: one of the project's modules by name
// (found in the build's modules folder beside modhost's own), or any library by path. Throws
// Failure naming the file when it does not load.
std::unique_ptr<ModuleLibrary> loadModule(const std::string& nameOrPath);

// A short name for messages: the file name without folder and suffix.
std::string moduleLabel(const std::string& nameOrPath);

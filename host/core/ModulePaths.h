#pragma once

#include <string>
#include <vector>

namespace audio_modules {

// Path of one of the project's module libraries in the build that holds the running program,
// which lies one folder below the build (tests/, host/, bench/):
// <build>/<folder>/<program> -> <build>/modules/<name>.so (or .dll).
std::string modulePath(const std::string& name);

// The folder of the running executable.
std::string executableFolder();

// The file name of the module library called `name`: <name>.so, or <name>.dll on Windows.
std::string moduleFileName(const std::string& name);

// True when `text` names a library file (it has a folder or the library suffix) rather than
// a module to be looked up by name.
bool isLibraryPath(const std::string& text);

// Where a module named by name is looked for, in this order: `folders` (the host's own
// option), the folders listed in MODHOST_MODULES (separated by ':', or ';' on Windows), on
// Linux the installed modules beside the running program (<prefix>/lib/<project>/modules for
// <prefix>/bin/<program>), and the modules folder of the build that holds the program.
std::vector<std::string> moduleSearchPath(const std::vector<std::string>& folders);

}  // namespace audio_modules

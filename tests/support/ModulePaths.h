#pragma once

#include <string>

// Path of one of the project's module libraries in the build that holds the running test
// executable: <build>/tests/<test> -> <build>/modules/<name>.so (or .dll).
std::string modulePath(const std::string& name);

// The folder of the running executable.
std::string executableFolder();

#pragma once

#include <string>

// Path of one of the project's module libraries in the build that holds the running program,
// which lies one folder below the build (tests/, host/, bench/):
// <build>/<folder>/<program> -> <build>/modules/<name>.so (or .dll).
std::string modulePath(const std::string& name);

// The folder of the running executable.
std::string executableFolder();

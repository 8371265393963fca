#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Files held in memory, for a build of the reader over a file layer whose reads fail on demand:
// the failures a real file on this machine never gives.
struct ScriptedFile {
    std::vector<uint8_t> bytes;
    // A read that starts at an offset in [failFrom, failTo) fails.
    int32_t failFrom = 0;
    int32_t failTo = 0;
};

// The files File::open finds, by path. A test may change an entry while the file is open.
std::map<std::string, ScriptedFile>& scriptedFiles();

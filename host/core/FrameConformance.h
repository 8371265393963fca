#pragma once

#include <string>
#include <vector>

#include "ModuleInstance.h"
#include "ModuleLibrary.h"

namespace audio_modules {

// What the frame's contract says of any library of that frame, checked on its exports and on
// fresh instances made without a callback: the identification, the record's fixed fields, a
// process call before Open doing nothing, unknown opcodes answering 0, Close answering 1. One
// line per fault; empty when there is none.
std::vector<std::string> recordProblems(const ModuleLibrary& library);

// Whether the pin list of an opened instance ends cleanly: GetPinProperties past the last pin
// answers 0 and leaves the record as it was.
bool pinListEndsCleanly(ModuleInstance& module);

}  // namespace audio_modules

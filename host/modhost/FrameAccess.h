#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "ModuleLibrary.h"

// What the validator needs beyond HostedModule, which differs by frame.

// One call of the module's process entry for samples start ... start + count.
void processStretch(HostedModule& module, int32_t start, int32_t count);

// Faults of the exports, the identification and the record of a new instance.
std::vector<std::string> identificationProblems(const ModuleLibrary& library);

// Faults of the pin listing that HostedModule's pins do not show.
std::vector<std::string> pinListProblems(HostedModule& module);

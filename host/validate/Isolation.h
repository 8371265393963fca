#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Session.h"

namespace audio_modules {

// Runs a check in a child process, so that a crash is reported as that check's failure, and
// one that does not finish within `timeout` seconds as hung. `childArguments` lead a new
// process of the program to the same check, where the system starts a new program for a
// child (Windows); see os::runInChild.
Outcome isolated(const std::function<Outcome()>& check,
                 const std::vector<std::string>& childArguments, double timeout);

}  // namespace audio_modules

#pragma once

#include <string>
#include <vector>

#include "Session.h"

namespace audio_modules {

// One check of the battery, run for one module at one sample rate and block size.
struct Check {
    const char* name;  // for --only and --skip
    const char* title;
    Outcome (*run)(const Context&);
};

// Whether the record holds every entry: every other check drives the module through it.
extern const Check RecordEntriesCheck;

// The checks of what the module declares and answers, run before the others.
const std::vector<Check>& contractChecks();

// The checks of real-time cost, of resources over many instances, of the levels at the
// controls' real values and of the callers' floating-point environments.
const std::vector<Check>& costChecks();
const std::vector<Check>& resourceChecks();
const std::vector<Check>& levelChecks();
const std::vector<Check>& environmentChecks();

// The checks of events inside the block, and of behaviour over time.
const std::vector<Check>& eventChecks();
const std::vector<Check>& behaviourChecks();

// The others, in the order they run, at every rate and block size.
const std::vector<Check>& callableChecks();

// Any of them by name, or null.
const Check* findCheck(const std::string& name);

}  // namespace audio_modules

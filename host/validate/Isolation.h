#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Session.h"

namespace audio_modules {

// Runs a check in a child process, so that a crash, a hang or an end of the process that the
// module causes (exit in a constructor, say) is reported as that check's failure, saying in
// which call into the module it happened and how many had returned before; one that does not
// finish within `timeout` seconds fails as hung, stuck in one call or still progressing.
// `check` loads the library itself, in the child. `childArguments` lead a new process of the
// program to the same check, where the system starts a new program for a child (Windows); see
// os::runInChild and runIsolatedChild. A passed check's detail comes back too.
Outcome isolated(const std::function<Outcome()>& check, std::vector<std::string> childArguments,
                 double timeout);

// The option isolated() adds to `childArguments`, followed by what names the memory the
// child traces its calls in.
constexpr const char* TraceOption = "--check-trace";

// The child's side where it is a new program: traces the calls in the memory `trace` names,
// runs `check` and writes its report on standard output; answers the exit code.
int runIsolatedChild(const std::function<Outcome()>& check, const std::string& trace);

// In the child, around the loading of the library, so that a crash or hang there is told
// as one in its initialisation.
class LoadingLibrary {
public:
    LoadingLibrary();
    ~LoadingLibrary();
    LoadingLibrary(const LoadingLibrary&) = delete;
    LoadingLibrary& operator=(const LoadingLibrary&) = delete;
};

}  // namespace audio_modules

#include "Isolation.h"

#include <cstdio>
#include <exception>

#include "System.h"

namespace audio_modules {

Outcome isolated(const std::function<Outcome()>& check,
                 const std::vector<std::string>& childArguments, double timeout) {
    const os::ChildEnd end = os::runInChild(
        [&](std::string& report) {
            Outcome outcome;
            try {
                outcome = check();
            } catch (const std::exception& error) {
                outcome.fail(error.what());
            }
            report = outcome.detail;
            return outcome.passed ? 0 : 1;
        },
        childArguments, timeout);
    Outcome outcome;
    switch (end.kind) {
        case os::ChildEnd::Kind::Hung: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", timeout);
            outcome.fail(std::string("hung: not finished within ") + seconds +
                         " s (--timeout); a process or event call may never return");
            break;
        }
        case os::ChildEnd::Kind::Crashed:
            outcome.fail("crashed: " + end.crash);
            break;
        case os::ChildEnd::Kind::Exited:
            if (end.exitCode != 0) {
                outcome.fail(end.report.empty() ? "the check stopped with exit code " +
                                                      std::to_string(end.exitCode)
                                                : end.report);
            }
            break;
    }
    return outcome;
}

}  // namespace audio_modules

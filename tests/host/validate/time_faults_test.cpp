// modhost validate on module libraries with one fault each in what they do over time: each
// fails the check named for it, with words that say what went wrong, and the same modules
// without a fault pass every one of those checks.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "FolderTest.h"
#include "RunCommand.h"

namespace audio_modules {
namespace {

// Goes whole to --only, so one run covers all seven checks. The two literals join without a space,
// and the comma that ends the first keeps "subnormal" and "nan-recovery" apart. A check added to
// the fault table belongs here too, or the clean modules are not tested against it.
constexpr const char* TimeChecks =
    "stamped-events,sleep,output-status,process-function,fresh-instance,subnormal,"
    "nan-recovery";

class TimeFaultsTest : public FolderTest {
protected:
    TimeFaultsTest() : FolderTest("time-faults") {}

    // The library name is only the varying part of the file name: "event_clean" becomes
    // time_fault_event_clean.so. The paths are quoted but checks is not, so it must hold no
    // spaces. The fixed seed and single rate give each case the same run settings.
    Result validate(const std::string& library, const std::string& checks) {
        const std::string path = std::string(TIME_FAULTS_DIR) + "/time_fault_" + library + ".so";
        return runCommand(quoted(MODHOST_PATH) + " validate " + quoted(path) + " --only " + checks +
                              " --seed 7 --sample-rates 44100",
                          folder);
    }
};

// Keeps the lines that begin with "FAIL" and two spaces, six characters in all, so line[6] is the
// first character after them. On a line that ends there it reads the string's terminating null,
// which is no digit. The cast is needed because isdigit is undefined for negative char values.
std::vector<std::string> failures(const std::string& out) {
    std::istringstream lines(out);
    std::vector<std::string> failed;
    for (std::string line; std::getline(lines, line);) {
        // Not the closing lines ("FAIL  1 of 1 checks", "FAIL  0 of 1 modules passed").
        if (line.rfind("FAIL  ", 0) == 0 && !std::isdigit(static_cast<unsigned char>(line[6]))) {
            failed.push_back(line);
        }
    }
    return failed;
}

TEST_F(TimeFaultsTest, EachFaultFailsItsCheckAndSaysWhere) {
    struct Case {
        const char* library;
        const char* check;
        const char* words;  // in the failure's detail
    };
    const Case cases[] = {
        {"event_ignores_events", "stamped-events", "when the call is split at each change's time"},
        {"event_late_events", "stamped-events", "when the call is split at each change's time"},
        {"event_newest_first", "stamped-events", "changes stamped at that time"},
        {"event_static_status", "output-status", "but the module last reported it Static"},
        {"event_carries_state", "fresh-instance", "state carried over"},
        {"event_subnormal", "subnormal", "gave the subnormal"},
        {"event_stays_nan", "nan-recovery", "s after the inputs became finite again"},
        {"module_sleeps_while_streaming", "sleep", "but the outputs do not hold"},
        {"module_unannounced_switch", "process-function", "without telling the host"},
        {"module_static_status", "output-status", "but the module last reported it Static"},
        {"module_carries_state", "fresh-instance", "state carried over"},
        {"module_subnormal", "subnormal", "gave the subnormal"},
        {"module_stays_nan", "nan-recovery", "s after the inputs became finite again"},
    };
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.library);
        const Result result = validate(fault.library, fault.check);
        // A failed check is expected to exit with 2, so a run that ends with another code does not
        // count as the fault being found.
        EXPECT_EQ(result.code, 2) << result.out << result.err;
        const std::vector<std::string> failed = failures(result.out);
        // Must be an ASSERT, since failed[0] is read next. It also ends the test, leaving later
        // cases unrun.
        ASSERT_EQ(failed.size(), 1u) << result.out;
        EXPECT_NE(failed[0].find(fault.words), std::string::npos) << failed[0];
    }
}

TEST_F(TimeFaultsTest, TheModulesWithoutAFaultPassEveryCheck) {
    for (const char* library : {"event_clean", "module_clean"}) {
        SCOPED_TRACE(library);
        const Result result = validate(library, TimeChecks);
        EXPECT_EQ(result.code, 0) << result.out << result.err;
        EXPECT_TRUE(failures(result.out).empty()) << result.out;
    }
}

}  // namespace
}  // namespace audio_modules

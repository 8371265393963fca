// modhost validate on modules with one fault each in cost, resources, levels or the
// floating-point environment (level_faults/): the check named fails, saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RunCommand.h"

namespace audio_modules {
namespace {

namespace fs = std::filesystem;

struct Fault {
    const char* library;  // in LEVEL_FAULTS_DIR, without ".so"
    const char* check;
    const char* title;  // the check's, as its FAIL line begins
    const char* words;  // in the failure's detail
    const char* blockSize = "512";
    bool bothFrames = true;  // false: the event-list frame guards what the fault needs unguarded
};

constexpr const char* Cost = "CPU time per process call within --max-load of real time";
constexpr const char* Resources = "no memory or descriptors kept over many instances";
constexpr const char* Values =
    "controls at defaults, range ends and beyond, 0 V, infinities and NaN, held and streaming";
constexpr const char* Runaway = "no runaway level with a control swept across and past its range";
constexpr const char* Callers =
    "same output bits and no exception in the floating-point environments of real hosts";

// The slow module runs at its real cost, so it is measured at short blocks.
const Fault Faults[] = {
    {"slow", "real-time", Cost, "with signal takes 8.", "64"},
    {"subnormal_slow", "real-time", Cost, "on subnormal input takes"},
    {"first_call_slow", "real-time", Cost, "first call took 3"},
    {"leaks", "resources", Resources, "more open descriptors"},
    {"leaks", "resources", Resources, "KiB per instance"},
    {"nan_at_zero", "control-values", Values, "\"Level\" held at 0 V (Static)"},
    {"nan_at_top", "control-values", Values, "\"Level\" held at 10 V (Static)"},
    {"runaway", "runaway", Runaway, "above noise of 5 V in, beyond --max-gain +40.0 dB"},
    {"no_guard", "caller-environments", Callers,
     "output differs under 24-bit x87 precision as Direct3D 9 sets it (SSE: rounding to "
     "nearest, exceptions masked; x87: 24-bit precision, rounding to nearest, exceptions "
     "masked): sample 0 of \"Signal Out\" in call 0",
     "512", false},
    {"divides_by_zero", "caller-environments", Callers,
     "SIGFPE (division by zero) in call 0, process(0, 512) under exceptions unmasked as "
     "Delphi-built hosts run (SSE: rounding to nearest, invalid, zero-divide and overflow "
     "unmasked; x87: 64-bit precision, rounding to nearest, invalid, zero-divide and overflow "
     "unmasked)",
     "512", false},
};

class LevelFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("level_faults_test." + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    Result validate(const std::string& library, const Fault& fault) {
        return runCommand(std::string(MODHOST_PATH) + " validate " +
                              quoted(std::string(LEVEL_FAULTS_DIR) + "/" + library + ".so") +
                              " --seed 1 --only " + fault.check +
                              " --sample-rates 44100 --block-sizes " + fault.blockSize,
                          folder_);
    }

    fs::path folder_;
};

// Each fault in both frames where the frame lets it be made.
TEST_F(LevelFaultsTest, EachFaultFailsItsCheckSayingWhy) {
    for (const Fault& fault : Faults) {
        for (const char* frame : {"level_fault_", "level_fault_events_"}) {
            const std::string library = frame + std::string(fault.library);
            if (!fault.bothFrames && library.rfind("level_fault_events_", 0) == 0) continue;
            SCOPED_TRACE(library);
            const Result result = validate(library, fault);
            EXPECT_EQ(result.code, 2) << result.out << result.err;
            const std::string line = "FAIL  " + std::string(fault.title) + ": ";
            const size_t failure = result.out.find(line);
            ASSERT_NE(failure, std::string::npos) << result.out;
            const std::string detail = result.out.substr(
                failure + line.size(), result.out.find('\n', failure) - failure - line.size());
            EXPECT_NE(detail.find(fault.words), std::string::npos) << detail;
        }
    }
}

// A module that takes 0.3 of real time passes, warned that it is near the budget; at short
// blocks, as it costs what it says.
TEST_F(LevelFaultsTest, ACostNearTheBudgetPassesWithAWarning) {
    for (const char* frame : {"level_fault_", "level_fault_events_"}) {
        const std::string library = frame + std::string("near_budget");
        SCOPED_TRACE(library);
        const Result result = validate(library, {"", "real-time", Cost, "", "64"});
        EXPECT_EQ(result.code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("WARN  " + std::string(Cost) +
                                  ": process(0, 64) with signal near the budget: median 0.4"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("PASS  all 1 checks"), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace audio_modules

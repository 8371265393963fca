// modhost validate on libraries with one fault each in their loading or in their side of the
// frame's contract (contract_faults/), of both frames: each fails the check named for it with
// the words that say what and where, and a line that replays it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FolderTest.h"
#include "RunCommand.h"

namespace audio_modules {
namespace {

namespace fs = std::filesystem;

class ContractFaultsTest : public FolderTest {
protected:
    ContractFaultsTest() : FolderTest("contract-faults") {}

    // Under AddressSanitizer a fault's own signal ends the child, as it does elsewhere.
    Result validate(const std::vector<std::string>& args) {
        std::string line = "ASAN_OPTIONS=\"$ASAN_OPTIONS:handle_segv=0:handle_sigbus=0\" " +
                           quoted(MODHOST_PATH) + " validate";
        for (const std::string& arg : args) line += " " + quoted(arg);
        return runCommand(line, folder);
    }
};

std::string library(const std::string& name) {
    return std::string(CONTRACT_FAULTS_DIR) + "/" + name + ".so";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct FaultCase {
    const char* library;
    const char* check;  // the one that runs, by name
    const char* title;  // what its FAIL line starts with
    const char* why;    // words of its message
};

// Each library fails its check, and only that check, with the reason and a replay line.
TEST_F(ContractFaultsTest, EveryFaultFailsItsCheckAndSaysWhy) {
    const FaultCase cases[] = {
        {"module_foreign_thread", "callback-thread", "callbacks only on the calling thread",
         "the module called the host from a thread of its own"},
        {"event_foreign_thread", "callback-thread", "callbacks only on the calling thread",
         "the first opcode 3 (index 0, value 0)"},
        {"module_bad_opcode", "host-opcodes", "only opcodes the frame defines sent to the host",
         "opcode 99 (index 0, value 0), which its frame does not define (0, 3, 7, 10, 14, 16, "
         "22)"},
        {"event_bad_opcode", "host-opcodes", "only opcodes the frame defines sent to the host",
         "opcode 99 (index 0, value 0), which its frame does not define (0, 2, 3)"},
        {"module_long_identifier", "texts", "texts bounded and printable",
         "the identifier is 2097152 bytes long, more than 256"},
        {"event_long_identifier", "texts", "texts bounded and printable",
         "the identifier is 2097152 bytes long, more than 256"},
        {"module_escapes_in_pin_name", "texts", "texts bounded and printable",
         "pin 1's name holds byte 0x1B at 3, which is not printable ASCII: "
         "\"Out\\x1b[2J\\x1b[H\\x1b[32mPASS  all checks\\x1b[0m\\x0a\""},
        {"event_escapes_in_pin_name", "texts", "texts bounded and printable",
         "pin 1's name holds byte 0x1B at 3"},
        {"module_high_bytes", "texts", "texts bounded and printable",
         "the identifier holds byte 0xE9 at 18"},
        {"event_high_bytes", "texts", "texts bounded and printable",
         "the identifier holds byte 0xE9 at 24"},
        {"module_duplicate_pins", "pin-names", "unique pin names",
         "pins 1 and 2 are both outputs named \"Signal Out\""},
        {"event_duplicate_pins", "pin-names", "unique pin names",
         "pins 1 and 2 are both outputs named \"Output\""},
        {"module_growing_pins", "stable-pins", "the same pin list at every listing",
         "the pin list changed between two listings of one instance: "},
        {"event_growing_pins", "stable-pins", "the same pin list at every listing",
         "the pin list changed between two listings of one instance: "},
        {"module_extra_export", "exports", "exactly the frame's exports",
         "the library exports faultHelperReset, faultHelperVersion beside its frame's "
         "getModuleProperties and makeModule"},
        {"event_extra_export", "exports", "exactly the frame's exports",
         "the library exports faultHelperReset, faultHelperVersion beside its frame's main"},
        {"module_event_allocates", "event-allocations", "no heap allocation in events",
         "1 heap allocation in the event for pin 0 \"Signal In\" (status 1)"},
    };
    for (const FaultCase& fault : cases) {
        SCOPED_TRACE(fault.library);
        const Result result = validate({library(fault.library), "--only", fault.check, "--seed",
                                        "1", "--sample-rates", "44100"});
        EXPECT_EQ(result.code, 2) << result.err;
        const std::vector<std::string> lines = linesOf(result.out);
        ASSERT_EQ(lines.size(), 4u) << result.out;
        EXPECT_EQ(lines[2].rfind("FAIL  " + std::string(fault.title) + ": ", 0), 0u) << lines[2];
        EXPECT_NE(lines[2].find(fault.why), std::string::npos) << lines[2];
        EXPECT_NE(
            lines[2].find("; replay: modhost validate " + library(fault.library) + " --only " +
                          fault.check + " --seed 1 --sample-rates 44100 --block-sizes 512"),
            std::string::npos)
            << lines[2];
        EXPECT_EQ(lines[3], "FAIL  1 of 1 checks");
    }
}

// A library that cannot be loaded fails as a whole with the reason, the validator goes on
// with the next one on the command line and says that a module failed.
TEST_F(ContractFaultsTest, ALibraryThatDoesNotLoadFailsWithItsReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"module_load_crash", "crashed: Segmentation fault while loading the library"},
        {"event_load_crash", "crashed: Segmentation fault while loading the library"},
        {"module_load_abort", "crashed: Aborted while loading the library"},
        {"module_load_hang",
         "hung: not finished within 1 s (--timeout); stuck in loading the library (its file "
         "and its initialisation code), which had not returned after"},
        {"module_load_exit",
         "the check's process ended with exit code 0 while loading the library (its file and "
         "its initialisation code): the module ended it (exit in the library?)"},
        {"event_load_exit", "the check's process ended with exit code 0 while loading"},
        {"truncated", "cannot load " CONTRACT_FAULTS_DIR "/truncated.so: "},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        const Result result = validate({library(name), "soft_distortion", "--only", "pin-list",
                                        "--sample-rates", "44100", "--timeout", "1"});
        EXPECT_EQ(result.code, 2) << result.err;
        const std::vector<std::string> lines = linesOf(result.out);
        ASSERT_EQ(lines.size(), 7u) << result.out;
        EXPECT_EQ(lines[1].rfind("FAIL  ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(why), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("; replay: modhost validate " + library(name) +
                                " --only record-entries --timeout 1"),
                  std::string::npos)
            << lines[1];
        EXPECT_EQ(lines[4], "PASS  pin list");
        EXPECT_EQ(lines[6], "FAIL  1 of 2 modules passed");
    }
}

// A check that runs out of time says how far it got, and whether its last call never
// returned or the calls are merely slow.
TEST_F(ContractFaultsTest, ACheckOutOfTimeSaysWhetherItWasStuckOrSlow) {
    const std::pair<std::string, const char*> cases[] = {
        {library("module_slow_calls"),
         "hung: not finished within 1 s (--timeout) but still progressing, too slow: "},
        {std::string(BROKEN_MODULES_DIR) + "/broken_hangs.so",
         "hung: not finished within 1 s (--timeout); stuck in process("},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        const Result result =
            validate({path, "--only", "block-sizes", "--sample-rates", "44100", "--timeout", "1"});
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.out.find("FAIL  block sizes 0, 1, 2, odd, prime and full at varying "
                                  "offsets: " +
                                  std::string(why)),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(" calls into the module "), std::string::npos) << result.out;
    }
}

// A fractional sample rate is what the frames pass (a 32-bit float): it runs, and replays.
TEST_F(ContractFaultsTest, FractionalSampleRatesRunAndReplay) {
    const Result result = validate({library("module_bad_opcode"), "--only", "pin-list,host-opcodes",
                                    "--sample-rates", "44100.5", "--seed", "2"});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.out.find("at 44100.5 Hz, blocks of 512:\nPASS  pin list\nFAIL  "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("--only host-opcodes --seed 2 --sample-rates 44100.5 "),
              std::string::npos)
        << result.out;
}

// Valid modules of both frames, among them one with a control pin of every datatype the
// event-list frame defines, pass every check of the contract.
TEST_F(ContractFaultsTest, ValidModulesPassTheContract) {
    const Result result =
        validate({library("event_valid_datatypes"), "soft_distortion", "wave_player",
                  "band_equalizer", "--only",
                  "identification,pin-list,exports,texts,pin-names,stable-pins,host-opcodes,"
                  "callback-thread,event-allocations",
                  "--sample-rates", "44100"});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("PASS  4 of 4 modules passed"), std::string::npos) << result.out;
}

// A module that calls the host from a thread of its own all the while does not take the
// validator down with it: no check crashes, whatever it checks.
TEST_F(ContractFaultsTest, AModuleCallingFromItsOwnThreadCrashesNoCheck) {
    const Result result =
        validate({library("module_foreign_thread"), "--seed", "3", "--sample-rates", "44100"});
    EXPECT_EQ(result.out.find("crashed"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("FAIL  callbacks only on the calling thread: "), std::string::npos)
        << result.out;
}

// A module's texts reach the terminal escaped, so a pin name cannot clear the screen or fake
// a verdict, and the JSON document stays ASCII that jq reads.
TEST_F(ContractFaultsTest, ModuleTextsCannotReachTheTerminalOrBreakTheJson) {
    for (const char* name : {"module_escapes_in_pin_name", "event_high_bytes"}) {
        SCOPED_TRACE(name);
        const Result lines = validate({library(name), "--sample-rates", "44100"});
        EXPECT_EQ(lines.code, 2);
        EXPECT_TRUE(std::all_of(lines.out.begin(), lines.out.end(), [](char c) {
            return c == '\n' || (c >= 0x20 && c < 0x7F);
        })) << lines.out;
        EXPECT_EQ(lines.out.find("\nPASS  all checks"), std::string::npos);
        const Result json = validate({library(name), "--sample-rates", "44100", "--json"});
        std::ofstream(folder / "run.json") << json.out;
        const Result read =
            runCommand("jq -r '.modules[0].checks[] | select(.name == \"texts\") | .detail' " +
                           quoted((folder / "run.json").string()),
                       folder);
        EXPECT_EQ(read.code, 0) << json.out;
        EXPECT_NE(read.out.find("which is not printable ASCII"), std::string::npos) << read.out;
    }
}

// What a module writes on standard output does not reach the screen either.
TEST_F(ContractFaultsTest, AModulesOwnOutputDoesNotReachTheScreen) {
    const Result result = validate(
        {library("module_prints"), "--only", "block-sizes,events", "--sample-rates", "44100"});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.find('\n') + 1),
              "at 44100 Hz, blocks of 512:\nPASS  block sizes 0, 1, 2, odd, prime and full at "
              "varying offsets\nPASS  pin-status events at random positions\nPASS  all 2 "
              "checks\n");
}

// Checks run at once in processes of their own report as a run of one does, in its order.
TEST_F(ContractFaultsTest, ParallelChecksReportInTheOrderOfOneAtATime) {
    const std::vector<std::string> run = {library("module_bad_opcode"),
                                          library("module_load_crash"),
                                          "soft_distortion",
                                          library("event_duplicate_pins"),
                                          "--seed",
                                          "4",
                                          "--only",
                                          "host-opcodes,pin-names,pin-list,record-entries"};
    std::vector<std::string> parallel = run;
    parallel.insert(parallel.end(), {"-j", "8"});
    const Result one = validate(run);
    const Result many = validate(parallel);
    EXPECT_EQ(one.code, 2);
    EXPECT_EQ(many.code, 2);
    EXPECT_EQ(many.out, one.out);
}

// --only-failed reads an earlier --json report and runs its failures again, each where it
// failed, and nothing else.
TEST_F(ContractFaultsTest, OnlyFailedRunsTheFailuresOfAnEarlierReport) {
    const Result first =
        validate({"soft_distortion", library("module_bad_opcode"), library("module_load_exit"),
                  "--json", "--seed", "6", "--only", "host-opcodes,pin-list", "--sample-rates",
                  "44100,48000", "--block-sizes", "64"});
    EXPECT_EQ(first.code, 2);
    std::ofstream(folder / "first.json") << first.out;
    const Result again = validate({"--only-failed", (folder / "first.json").string()});
    EXPECT_EQ(again.code, 2);
    const std::vector<std::string> lines = linesOf(again.out);
    std::vector<std::string> heads;
    for (const std::string& line : lines) heads.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(heads, (std::vector<std::string>{
                         "validating " + library("module_bad_opcode") + " (seed 6)",
                         "at 44100 Hz, blocks of 64, seed 6",
                         "FAIL  only opcodes the frame defines sent to the host",
                         "at 48000 Hz, blocks of 64, seed 6",
                         "FAIL  only opcodes the frame defines sent to the host",
                         "FAIL  2 of 2 checks",
                         "validating " + library("module_load_exit") + " (seed 6)",
                         "FAIL  cannot load " + library("module_load_exit"),
                         "FAIL  0 of 2 modules passed",
                     }))
        << again.out;
    EXPECT_NE(again.out.find("--only host-opcodes --seed 6 --sample-rates 48000 --block-sizes 64"),
              std::string::npos)
        << again.out;
}

}  // namespace
}  // namespace audio_modules

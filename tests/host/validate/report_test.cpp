// The validator's report: a line per check, or one JSON document.
#include "Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace audio_modules {
namespace {

// The quotes in the title show the difference between the styles: bare in the text lines, escaped
// in JSON. No check runs here, so the last field stays null.
const Check Quick = {"quick", "a \"quick\" check", nullptr};
const Check Slow = {"slow", "a slow check", nullptr};

// One module with a pass and a failure, one that does not load.
std::string reported(const ReportStyle& style) {
    // open_memstream allocates the buffer and sets both variables when the stream is flushed or
    // closed, so they are read only after fclose, and the text is freed here.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    {
        // The inner scope destroys the report before its stream is closed.
        Report report(style, out);
        report.beginModule("lib/a.so");
        report.beginSetting(7, 48000, 64);
        Outcome failed;
        failed.fail("wrote sample 64\tof \"Out\"");
        report.add({&Quick, 7, 48000, 64, Outcome{}, 0.25, false});
        report.add({&Slow, 7, 48000, 64, failed, 1.5, false});
        EXPECT_FALSE(report.endModule());
        report.beginModule("missing");
        report.unloadable("no module missing");
        EXPECT_FALSE(report.endModule());
        report.end();
    }
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// The totals count modules, not checks: both fail, so passed is 0 although one check passed. Only
// failures carry a replay command.
TEST(Report, OneJsonDocumentWithEveryCheckEscaped) {
    EXPECT_EQ(
        reported({true, 7, false, ""}),
        "{\"seed\": 7, \"modules\": [\n"
        "    {\"module\": \"lib/a.so\", \"result\": \"FAIL\", \"detail\": \"\", \"checks\": [\n"
        "      {\"name\": \"quick\", \"title\": \"a \\\"quick\\\" check\", \"result\": "
        "\"PASS\", \"detail\": \"\", \"seed\": 7, \"sample_rate\": 48000, \"block_size\": "
        "64, \"time\": 0.2500},\n"
        "      {\"name\": \"slow\", \"title\": \"a slow check\", \"result\": \"FAIL\", "
        "\"detail\": \"wrote sample 64\\u0009of \\\"Out\\\"\", \"seed\": 7, "
        "\"sample_rate\": 48000, \"block_size\": 64, \"time\": 1.5000, \"replay\": "
        "\"modhost validate lib/a.so --only slow --seed 7 --sample-rates 48000 --block-sizes "
        "64\"}\n"
        "    ]},\n"
        "    {\"module\": \"missing\", \"result\": \"FAIL\", \"detail\": \"no module "
        "missing\", \"replay\": \"modhost validate missing --only record-entries\", "
        "\"checks\": [\n"
        "    ]}\n"
        "  ], \"passed\": 0, \"failed\": 2}\n");
}

// The module's verdict counts failed checks (1 of 2), while the last line counts passed modules (0
// of 2). The style's last string ends every replay command.
TEST(Report, ALinePerCheckAndAVerdictPerModule) {
    EXPECT_EQ(reported({false, 7, true, "--timeout 5"}),
              "validating lib/a.so (seed 7)\n"
              "at 48000 Hz, blocks of 64, seed 7:\n"
              "PASS  a \"quick\" check\n"
              "FAIL  a slow check: wrote sample 64\\x09of \"Out\"; replay: modhost validate "
              "lib/a.so --only slow --seed 7 --sample-rates 48000 --block-sizes 64 --timeout 5\n"
              "FAIL  1 of 2 checks\n"
              "validating missing (seed 7)\n"
              "FAIL  no module missing; replay: modhost validate missing --only record-entries "
              "--timeout 5\n"
              "FAIL  0 of 2 modules passed\n");
}

TEST(Report, JsonTextEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(jsonText("a\"b\\c\nd"), "\"a\\\"b\\\\c\\u000ad\"");
    EXPECT_EQ(jsonText(""), "\"\"");
}

// A module's texts reach neither the terminal nor the document as bytes outside ASCII.
TEST(Report, TextsOutsidePrintableAsciiAreEscaped) {
    // Printed raw, the escape sequence would clear a terminal and the newline would start a false
    // PASS line. The bytes c3 a9, one character in UTF-8, are escaped one by one.
    const std::string hostile = "Out\x1b[2J\nPASS  all 37 checks\x7f\xc3\xa9\xff";
    EXPECT_EQ(printable(hostile), "Out\\x1b[2J\\x0aPASS  all 37 checks\\x7f\\xc3\\xa9\\xff");
    EXPECT_EQ(jsonText(hostile),
              "\"Out\\u001b[2J\\u000aPASS  all 37 checks\\u007f\\u00c3\\u00a9\\u00ff\"");
}

// A single quote cannot stand inside single quotes, so the quoting closes, adds \' and opens
// again.
TEST(Report, ReplayQuotesALibraryPathForTheShell) {
    EXPECT_EQ(replayCommand("my lib's.so", "guards", 3, 44100, 512, ""),
              "modhost validate 'my lib'\\''s.so' --only guards --seed 3 --sample-rates 44100 "
              "--block-sizes 512");
}

// What --only-failed runs again: the failed checks at their settings, and a module that did
// not load.
TEST(Report, FailedRunsReadBackFromTheJsonDocument) {
    const std::vector<FailedRun> failed = failedRuns(reported({true, 7, false, ""}));
    // An assertion that stops the test, since the lines below index both entries.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].module, "lib/a.so");
    EXPECT_EQ(failed[0].check, "slow");
    EXPECT_EQ(failed[0].seed, 7u);
    EXPECT_EQ(failed[0].rate, 48000);
    EXPECT_EQ(failed[0].blockSize, 64);
    EXPECT_EQ(failed[1].module, "missing");
    // An empty check name marks a module that did not load.
    EXPECT_EQ(failed[1].check, "");
    EXPECT_EQ(failedRuns("{\"modules\": [{\"module\": \"\\u00e9.so\", \"result\": \"FAIL\", "
                         "\"checks\": []}]}")[0]
                  .module,
              "\xe9.so");
    // Text that is not JSON, or is cut short, throws; an empty list would read as nothing having
    // failed.
    EXPECT_THROW(failedRuns("PASS  all 37 checks"), std::runtime_error);
    EXPECT_THROW(failedRuns("{\"modules\": [{\"module\": \"a\""), std::runtime_error);
}

}  // namespace
}  // namespace audio_modules

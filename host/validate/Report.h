#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Checks.h"

namespace audio_modules {

// A JSON string holding `text`, in ASCII: quotes, backslashes, control bytes and every byte
// of 0x7F and above escaped, the latter as the code point of the same number (\u0080 ...
// \u00ff), since a module's texts are in no known encoding.
std::string jsonText(const std::string& text);

// `text` fit for a terminal: control bytes and bytes of 0x7F and above as \xNN, so that no
// escape sequence or line of a module's text reaches the screen as such.
std::string printable(const std::string& text);

// A sample rate in Hz as short as it reads back the same: "44100", "44100.5".
std::string rateText(double rate);

// The command line that runs one check of a library again as it ran.
std::string replayCommand(const std::string& library, const std::string& check, unsigned seed,
                          double rate, int32_t blockSize, const std::string& options);

struct CheckRun {
    const Check* check;
    unsigned seed;
    double rate;
    int32_t blockSize;
    Outcome outcome;
    double seconds;
    bool skipped;  // the module's record cannot be called
};

struct ReportStyle {
    bool json = false;          // one document at the end, else a line per check as it ends
    unsigned seed = 0;          // the run's first seed
    bool repeated = false;      // the checks run more than once: each setting names its seed
    std::string replayOptions;  // options every replay line adds ("--timeout 5")
};

// A check that failed in an earlier run, as its --json report tells it; `check` is empty for
// a module that did not load.
struct FailedRun {
    std::string module;
    std::string check;
    unsigned seed = 0;
    double rate = 0;
    int32_t blockSize = 0;
};

// The failures a --json report holds, in its order. Throws std::runtime_error naming what
// it cannot read.
std::vector<FailedRun> failedRuns(const std::string& json);

// Prints one line per check as it ends, or, for JSON, gathers them for one document.
class Report {
public:
    Report(const ReportStyle& style, std::FILE* out);

    void beginModule(const std::string& path);
    void beginSetting(unsigned seed, double rate, int32_t blockSize);
    void add(const CheckRun& run);
    void unloadable(const std::string& why);
    // The module's verdict; true when it passed.
    bool endModule();
    void end();

private:
    ReportStyle style_;
    std::FILE* out_;
    std::string path_;
    std::vector<CheckRun> runs_;
    std::string replay(const CheckRun& run) const;
    std::string loadReplay() const;  // for a module that did not load

    std::string loadFailure_;  // why the module did not load
    std::vector<std::pair<std::string, bool>> modules_;
    std::string json_;
};

}  // namespace audio_modules

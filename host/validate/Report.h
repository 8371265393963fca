#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Checks.h"

namespace audio_modules {

// A JSON string holding `text`.
std::string jsonText(const std::string& text);

struct CheckRun {
    const Check* check;
    unsigned seed;
    int rate;
    int32_t blockSize;
    Outcome outcome;
    double seconds;
    bool skipped;  // the module's record cannot be called
};

struct ReportStyle {
    bool json = false;      // one document at the end, else a line per check as it ends
    unsigned seed = 0;      // the run's first seed
    bool repeated = false;  // the checks run more than once: each setting names its seed
};

// Prints one line per check as it ends, or, for JSON, gathers them for one document.
class Report {
public:
    Report(const ReportStyle& style, std::FILE* out);

    void beginModule(const std::string& path);
    void beginSetting(unsigned seed, int rate, int32_t blockSize);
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
    std::string loadFailure_;  // why the module did not load
    std::vector<std::pair<std::string, bool>> modules_;
    std::string json_;
};

}  // namespace audio_modules

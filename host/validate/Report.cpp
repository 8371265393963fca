#include "Report.h"

#include <cstdio>

namespace audio_modules {

std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += std::string("\\") + c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

Report::Report(const ReportStyle& style, std::FILE* out) : style_(style), out_(out) {}

void Report::beginModule(const std::string& path) {
    path_ = path;
    runs_.clear();
    if (!style_.json) std::fprintf(out_, "validating %s (seed %u)\n", path.c_str(), style_.seed);
}

void Report::beginSetting(unsigned seed, int rate, int32_t blockSize) {
    if (style_.json) return;
    std::fprintf(out_, "at %d Hz, blocks of %d", rate, blockSize);
    if (style_.repeated) std::fprintf(out_, ", seed %u", seed);
    std::fprintf(out_, ":\n");
}

void Report::add(const CheckRun& run) {
    runs_.push_back(run);
    if (style_.json) return;
    if (run.skipped) {
        std::fprintf(out_, "SKIP  %s: it needs a record a host can call\n", run.check->title);
    } else if (run.outcome.passed) {
        std::fprintf(out_, "PASS  %s\n", run.check->title);
    } else {
        std::fprintf(out_, "FAIL  %s: %s\n", run.check->title, run.outcome.detail.c_str());
    }
}

void Report::unloadable(const std::string& why) {
    loadFailure_ = why;
    if (!style_.json) std::fprintf(out_, "FAIL  %s\n", why.c_str());
}

bool Report::endModule() {
    size_t failed = 0, ran = 0;
    for (const CheckRun& run : runs_) {
        ran += !run.skipped;
        failed += !run.skipped && !run.outcome.passed;
    }
    const bool passed = failed == 0 && loadFailure_.empty();
    modules_.push_back({path_, passed});
    if (style_.json) {
        json_ += std::string(json_.empty() ? "" : ",\n") + "    {\"module\": " + jsonText(path_) +
                 ", \"result\": \"" + (passed ? "PASS" : "FAIL") +
                 "\", \"detail\": " + jsonText(loadFailure_) + ", \"checks\": [";
        for (size_t i = 0; i < runs_.size(); ++i) {
            const CheckRun& run = runs_[i];
            char numbers[160];
            std::snprintf(numbers, sizeof numbers,
                          "\"seed\": %u, \"sample_rate\": %d, \"block_size\": %d, "
                          "\"time\": %.4f",
                          run.seed, run.rate, run.blockSize, run.seconds);
            json_ += std::string(i == 0 ? "\n" : ",\n") +
                     "      {\"name\": " + jsonText(run.check->name) +
                     ", \"title\": " + jsonText(run.check->title) + ", \"result\": \"" +
                     (run.skipped          ? "SKIP"
                      : run.outcome.passed ? "PASS"
                                           : "FAIL") +
                     "\", \"detail\": " + jsonText(run.outcome.detail) + ", " + numbers + "}";
        }
        json_ += "\n    ]}";
    } else if (passed) {
        std::fprintf(out_, "PASS  all %zu checks\n", ran);
    } else if (loadFailure_.empty()) {
        std::fprintf(out_, "FAIL  %zu of %zu checks\n", failed, ran);
    }
    loadFailure_.clear();
    return passed;
}

void Report::end() {
    size_t failed = 0;
    for (const auto& [path, passed] : modules_) failed += !passed;
    if (style_.json) {
        std::fprintf(out_,
                     "{\"seed\": %u, \"modules\": [\n%s\n  ], \"passed\": %zu, \"failed\": %zu}\n",
                     style_.seed, json_.c_str(), modules_.size() - failed, failed);
    } else if (modules_.size() > 1) {
        std::fprintf(out_, "%s  %zu of %zu modules passed\n", failed == 0 ? "PASS" : "FAIL",
                     modules_.size() - failed, modules_.size());
    }
}

}  // namespace audio_modules

/*
 * Writes validation results as text lines or as one JSON document, and reads such a document back
 * to find what failed. For each module a caller runs beginModule, then add for its runs or
 * unloadable, then endModule; end comes once, after the last module. Text is printed as the calls
 * arrive, while JSON entries gather in json_ until end. failedRuns depends on the key names and
 * result words that endModule writes, so the two must change together.
 */
#include "Report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace audio_modules {

std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, 0xE9 would be negative and print as ffffffe9, so the byte is made
        // unsigned first.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += std::string("\\") + c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

namespace {

// One word of a POSIX shell's command line.
std::string shellWord(const std::string& word) {
    // Words made only of these characters stay bare. An empty word would vanish from the command
    // line, so it is quoted and comes out as ''.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789_-+=./:,@%") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Adds digits until the text parses back to the same double: 192000.5 gives 192000 at six digits
// and stops at seven. Seventeen are enough for any finite double, which bounds the loop.
std::string rateText(double rate) {
    char text[32];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, rate);
        if (std::strtod(text, nullptr) == rate) break;
    }
    return text;
}

// options goes in unquoted because it can hold several words, such as --timeout 5. Only library
// passes through shellWord, so check must be a plain word.
std::string replayCommand(const std::string& library, const std::string& check, unsigned seed,
                          double rate, int32_t blockSize, const std::string& options) {
    return "modhost validate " + shellWord(library) + " --only " + check + " --seed " +
           std::to_string(seed) + " --sample-rates " + rateText(rate) + " --block-sizes " +
           std::to_string(blockSize) + (options.empty() ? "" : " " + options);
}

namespace {

// What failedRuns needs of JSON: objects, arrays, strings, numbers and the three words.
struct JsonValue {
    // Tells which field below holds the value. A Boolean records only its type, not whether it was
    // true.
    enum class Type { Null, Boolean, Number, String, Array, Object } type = Type::Null;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // An absent key, or a value that is no object, gives a shared Null value with empty text, a
    // zero number and no items, so lookups can be chained without tests. Of duplicate keys the
    // first wins.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue missing;
        for (const auto& [name, value] : members) {
            if (name == key) return value;
        }
        return missing;
    }
};

// A recursive descent reader: at_ is the next unread byte and only moves forward. The text is held
// by reference and must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    JsonValue document() {
        JsonValue result = value();
        if (skipSpace() != '\0') fail("text after the document");
        return result;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("not a validate --json report: " + what + " at byte " +
                                 std::to_string(at_));
    }
    // Returns the next byte without consuming it, or '\0' at the end of the text, so callers need
    // no bounds check.
    char skipSpace() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    void expect(char c) {
        if (skipSpace() != c) fail(std::string("no '") + c + "'");
        ++at_;
    }
    JsonValue value() {
        JsonValue result;
        const char c = skipSpace();
        if (c == '{') {
            result.type = JsonValue::Type::Object;
            ++at_;
            if (skipSpace() == '}') return ++at_, result;
            // The loop condition consumes the comma, and ++at_ is never zero there, so another
            // member must follow: {"a":1,} fails in string at the brace.
            do {
                std::string key = string();
                expect(':');
                result.members.emplace_back(std::move(key), value());
            } while (skipSpace() == ',' && ++at_);
            expect('}');
        } else if (c == '[') {
            result.type = JsonValue::Type::Array;
            ++at_;
            if (skipSpace() == ']') return ++at_, result;
            do {
                result.items.push_back(value());
            } while (skipSpace() == ',' && ++at_);
            expect(']');
        } else if (c == '"') {
            result.type = JsonValue::Type::String;
            result.text = string();
        } else if (text_.compare(at_, 4, "true") == 0 || text_.compare(at_, 4, "null") == 0) {
            result.type = text_[at_] == 't' ? JsonValue::Type::Boolean : JsonValue::Type::Null;
            at_ += 4;
        } else if (text_.compare(at_, 5, "false") == 0) {
            result.type = JsonValue::Type::Boolean;
            at_ += 5;
        } else {
            // When strtod converts nothing, end stays at the start; that also catches a stray
            // comma or the end of the text.
            char* end = nullptr;
            result.type = JsonValue::Type::Number;
            result.number = std::strtod(text_.c_str() + at_, &end);
            if (end == text_.c_str() + at_) fail("no value");
            at_ = static_cast<size_t>(end - text_.c_str());
        }
        return result;
    }
    // A string; escapes of code points above 0xFF, which jsonText never writes, are kept
    // as '?'.
    std::string string() {
        expect('"');
        std::string result;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\' && at_ < text_.size()) {
                const char escaped = text_[at_++];
                const char* plain = std::strchr("\"\\/bfnrt", escaped);
                if (plain == nullptr && escaped == 'u' && at_ + 4 <= text_.size()) {
                    const unsigned long code =
                        std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
                    at_ += 4;
                    c = code <= 0xFF ? static_cast<char>(code) : '?';
                } else if (plain != nullptr) {
                    c = "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
                } else {
                    fail("a bad escape");
                }
            }
            result += c;
        }
        expect('"');
        return result;
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

std::vector<FailedRun> failedRuns(const std::string& json) {
    const JsonValue document = JsonReader(json).document();
    if (document["modules"].type != JsonValue::Type::Array) {
        throw std::runtime_error("not a validate --json report: no list of modules");
    }
    std::vector<FailedRun> failed;
    for (const JsonValue& module : document["modules"].items) {
        const std::string& path = module["module"].text;
        if (module["result"].text != "FAIL") continue;
        // A module that did not load has no checks to list; without this entry its failure would
        // be lost.
        if (module["checks"].items.empty()) failed.push_back({path, "", 0, 0, 0});
        for (const JsonValue& check : module["checks"].items) {
            if (check["result"].text != "FAIL") continue;
            // Numbers arrive as double, which holds a 32-bit seed exactly, and the rate reads back
            // as the very value rateText was given.
            failed.push_back({path, check["name"].text, static_cast<unsigned>(check["seed"].number),
                              check["sample_rate"].number,
                              static_cast<int32_t>(check["block_size"].number)});
        }
    }
    return failed;
}

Report::Report(const ReportStyle& style, std::FILE* out) : style_(style), out_(out) {}

void Report::beginModule(const std::string& path) {
    path_ = path;
    runs_.clear();
    if (!style_.json) {
        std::fprintf(out_, "validating %s (seed %u)\n", printable(path).c_str(), style_.seed);
    }
}

void Report::beginSetting(unsigned seed, double rate, int32_t blockSize) {
    if (style_.json) return;
    std::fprintf(out_, "at %s Hz, blocks of %d", rateText(rate).c_str(), blockSize);
    if (style_.repeated) std::fprintf(out_, ", seed %u", seed);
    std::fprintf(out_, ":\n");
}

// The copy kept for endModule holds a pointer to the Check, which must stay alive until endModule
// has run.
void Report::add(const CheckRun& run) {
    runs_.push_back(run);
    if (style_.json) return;
    // The order matters: skipped hides the outcome, and a pass that still carries a detail becomes
    // WARN. endModule chooses the JSON words by the same rules, so keep both alike.
    if (run.skipped) {
        std::fprintf(out_, "SKIP  %s: it needs a record a host can call\n", run.check->title);
    } else if (run.outcome.passed && !run.outcome.detail.empty()) {
        std::fprintf(out_, "WARN  %s: %s\n", run.check->title,
                     printable(run.outcome.detail).c_str());
    } else if (run.outcome.passed) {
        std::fprintf(out_, "PASS  %s\n", run.check->title);
    } else {
        std::fprintf(out_, "FAIL  %s: %s; replay: %s\n", run.check->title,
                     printable(run.outcome.detail).c_str(), printable(replay(run)).c_str());
    }
}

// The text doubles as the flag for a failed load, so it must not be empty. Call this after
// beginModule, whose path the replay line uses.
void Report::unloadable(const std::string& why) {
    loadFailure_ = why;
    if (!style_.json) {
        std::fprintf(out_, "FAIL  %s; replay: %s\n", printable(why).c_str(),
                     printable(loadReplay()).c_str());
    }
}

std::string Report::loadReplay() const {
    return "modhost validate " + shellWord(path_) + " --only record-entries" +
           (style_.replayOptions.empty() ? "" : " " + style_.replayOptions);
}

std::string Report::replay(const CheckRun& run) const {
    return replayCommand(path_, run.check->name, run.seed, run.rate, run.blockSize,
                         style_.replayOptions);
}

// Skipped runs count as neither run nor failed, and warnings count as passed: ten runs with two
// skipped and one failed print "1 of 8 checks". A failed load fails the module by itself.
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
                 "\", \"detail\": " + jsonText(loadFailure_) +
                 (loadFailure_.empty() ? "" : ", \"replay\": " + jsonText(loadReplay())) +
                 ", \"checks\": [";
        for (size_t i = 0; i < runs_.size(); ++i) {
            const CheckRun& run = runs_[i];
            char numbers[160];
            // failedRuns reads these keys back. rateText keeps the rate exact, where a fixed
            // number of digits could round it.
            std::snprintf(numbers, sizeof numbers,
                          "\"seed\": %u, \"sample_rate\": %s, \"block_size\": %d, "
                          "\"time\": %.4f",
                          run.seed, rateText(run.rate).c_str(), run.blockSize, run.seconds);
            json_ +=
                std::string(i == 0 ? "\n" : ",\n") +
                "      {\"name\": " + jsonText(run.check->name) +
                ", \"title\": " + jsonText(run.check->title) + ", \"result\": \"" +
                (run.skipped                                         ? "SKIP"
                 : run.outcome.passed && !run.outcome.detail.empty() ? "WARN"
                 : run.outcome.passed                                ? "PASS"
                                                                     : "FAIL") +
                "\", \"detail\": " + jsonText(run.outcome.detail) + ", " + numbers +
                (run.skipped || run.outcome.passed ? std::string()
                                                   : ", \"replay\": " + jsonText(replay(run))) +
                "}";
        }
        json_ += "\n    ]}";
    } else if (passed) {
        std::fprintf(out_, "PASS  all %zu checks\n", ran);
    } else if (loadFailure_.empty()) {
        std::fprintf(out_, "FAIL  %zu of %zu checks\n", failed, ran);
    }
    // beginModule does not reset this, so without the clearing here the next module would fail for
    // this one's reason.
    loadFailure_.clear();
    return passed;
}

void Report::end() {
    size_t failed = 0;
    for (const auto& [path, passed] : modules_) failed += !passed;
    if (style_.json) {
        // The only write to out_ in JSON mode, so a run that stops before end leaves no partial
        // document.
        std::fprintf(out_,
                     "{\"seed\": %u, \"modules\": [\n%s\n  ], \"passed\": %zu, \"failed\": %zu}\n",
                     style_.seed, json_.c_str(), modules_.size() - failed, failed);
    } else if (modules_.size() > 1) {
        std::fprintf(out_, "%s  %zu of %zu modules passed\n", failed == 0 ? "PASS" : "FAIL",
                     modules_.size() - failed, modules_.size());
    }
}

}  // namespace audio_modules

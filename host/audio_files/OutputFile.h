#pragma once

#include <string>
#include <vector>

namespace audio_modules {

// A file the render reads, named for messages: the input, or a stage's file pin.
struct ReadFile {
    std::string path;
    std::string role;  // "the input", "pin \"Wave File in\" of wave_player"
};

// Throws UsageError when `output` is the same file as one the render reads, compared by the
// file's identity (device and inode; volume and file index on Windows), so that links and
// other spellings of a path are caught.
void refuseToOverwrite(const std::string& output, const std::vector<ReadFile>& reads);

// Where a file is written until it is complete: a hidden file beside the target, the same
// name every time, so that one left by a killed render is replaced by the next.
std::string temporaryPathFor(const std::string& target);

// The temporary file of one output. It is removed when this object dies without `commit`,
// and also on SIGINT, SIGTERM, SIGHUP (Ctrl-C and a console's close on Windows) and on a
// crash (a module's fault), whose default action then follows. A few may be alive at once.
class TemporaryOutput {
public:
    // Creates the temporary file. Throws Failure.
    explicit TemporaryOutput(const std::string& target);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    const std::string& path() const { return path_; }
    // The open file, which stays this object's.
    int descriptor() const { return descriptor_; }
    // Closes the finished file and renames it over the target. Throws Failure.
    void commit();

private:
    void release();  // leaves the cleanup handler's list

    std::string target_;
    std::string path_;
    int descriptor_ = -1;
    int slot_ = 0;  // in the cleanup handler's list
    bool committed_ = false;
};

}  // namespace audio_modules

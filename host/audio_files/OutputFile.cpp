/*
 * Writes an output under a hidden temporary name and moves it over the target once it is complete,
 * so a failed render leaves an earlier file as it was. Constructing a TemporaryOutput claims a
 * slot in a fixed table, fills in the path and note a signal handler will need, then creates the
 * file. After the caller has written through the descriptor, commit renames the file; without a
 * commit the destructor deletes it. The handler, removePending, works from the table alone.
 */
#include "OutputFile.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Errors.h"
#include "System.h"

namespace audio_modules {

namespace fs = std::filesystem;

void refuseToOverwrite(const std::string& output, const std::vector<ReadFile>& reads) {
    for (const ReadFile& read : reads) {
        if (os::sameFile(read.path, output)) {
            throw UsageError("the output " + output + " is the same file as " + read.role + " (" +
                             read.path +
                             "); the render would destroy what it reads: choose another output");
        }
    }
}

std::string temporaryPathFor(const std::string& target) {
    const fs::path path = os::filePath(target);
    // The target "out/take.wav" gives "out/.take.wav.modhost-partial"; staying in the same
    // directory keeps the later rename within one file system.
    const std::string hidden = "." + os::fileName(path.filename()) + ".modhost-partial";
    return os::fileName(path.parent_path() / os::filePath(hidden));
}

namespace {

// The cleanup handler's view of the live temporary files: fixed buffers, as a signal
// handler may call only async-signal-safe functions.
constexpr int Slots = 4;
constexpr size_t MaxPath = 4096;
char pendingPaths[Slots][MaxPath];
char pendingNotes[Slots][MaxPath + 32];  // what became of the target, for the handler's line
volatile std::sig_atomic_t pending[Slots] = {};
int live = 0;  // temporary outputs alive, for the handler's installation

void removePending() {
    for (int i = 0; i < Slots; ++i) {
        if (!pending[i]) continue;
        os::removeFileNow(pendingPaths[i]);
        os::writeNoteNow(pendingNotes[i]);
    }
}

// A symbolic link is followed, so that the file it names is replaced, not the link.
std::string resolvedTarget(const std::string& target) {
    std::error_code error;
    if (!fs::is_symlink(os::filePath(target), error)) return target;
    const fs::path resolved = fs::weakly_canonical(os::filePath(target), error);
    return error ? target : os::fileName(resolved);
}

}  // namespace

TemporaryOutput::TemporaryOutput(const std::string& target)
    : target_(resolvedTarget(target)), path_(temporaryPathFor(target_)) {
    // The longest path that fits has 4095 characters, as the copy below takes the terminating null
    // too.
    if (path_.size() >= MaxPath) throw Failure("the path " + target + " is too long");
    while (slot_ < Slots && pending[slot_]) ++slot_;
    if (slot_ == Slots) throw std::logic_error("too many temporary outputs at once");
    std::remove(path_.c_str());  // left by a render that was killed
    std::memcpy(pendingPaths[slot_], path_.c_str(), path_.size() + 1);
    std::error_code error;
    const std::string note =
        target + (fs::exists(os::filePath(target_), error) ? " left as it was" : " not written");
    std::snprintf(pendingNotes[slot_], sizeof pendingNotes[slot_], "%s", note.c_str());
    // Raised after both buffers are filled and before the file exists, so the handler has a
    // complete path for whatever it must remove.
    pending[slot_] = 1;
    if (live++ == 0) os::installCleanup(removePending);
    std::string reason;
    descriptor_ = os::createFile(path_, reason);
    if (descriptor_ < 0) {
        // A constructor that throws gets no destructor call, so the slot and the live count are
        // given back here.
        release();
        throw Failure("cannot write " + target + ": " + reason);
    }
}

TemporaryOutput::~TemporaryOutput() {
    if (descriptor_ >= 0) os::closeFile(descriptor_);
    if (!committed_) std::remove(path_.c_str());
    release();
}

void TemporaryOutput::release() {
    pending[slot_] = 0;
    if (--live == 0) os::uninstallCleanup(removePending);
}

void TemporaryOutput::commit() {
    os::closeFile(descriptor_);
    // Keeps the destructor from closing the file twice, also when the rename fails; committed_ is
    // then still false, so the temporary file is deleted.
    descriptor_ = -1;
    if (const std::string error = os::replaceFile(path_, target_); !error.empty()) {
        throw Failure("cannot write " + target_ + ": " + error);
    }
    committed_ = true;
    pending[slot_] = 0;
}

}  // namespace audio_modules

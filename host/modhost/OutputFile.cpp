/*
 * Guards the files a render touches: it refuses an output that is also an input, and lets an
 * output grow under a temporary name until it is complete. A TemporaryOutput claims a slot that
 * the signal handlers can read, and commit() renames the finished file over its target. Without a
 * commit, the destructor removes the partial file, and a fatal signal does so through
 * removePending. The slots and the count of live objects are shared by the whole process.
 */
#include "OutputFile.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Errors.h"

namespace audio_modules {

namespace fs = std::filesystem;

// Compares device and inode, not names, so "in.wav", "./in.wav" and a hard or symbolic link to it
// all count as the same file. A read file that cannot be examined is passed over.
void refuseToOverwrite(const std::string& output, const std::vector<ReadFile>& reads) {
    struct stat target {};
    if (stat(output.c_str(), &target) != 0) return;  // a new file overwrites nothing
    for (const ReadFile& read : reads) {
        struct stat source {};
        if (stat(read.path.c_str(), &source) != 0) continue;
        if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
            throw UsageError("the output " + output + " is the same file as " + read.role + " (" +
                             read.path +
                             "); the render would destroy what it reads: choose another output");
        }
    }
}

// "out/a.wav" gives "out/.a.wav.modhost-partial". Staying in the target's folder keeps both names
// on one file system, which rename needs.
std::string temporaryPathFor(const std::string& target) {
    const fs::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".modhost-partial")).string();
}

namespace {

// The signal handlers' view of the live temporary files: fixed buffers, as a handler may
// call only async-signal-safe functions.
constexpr int Slots = 4;
char pendingPaths[Slots][PATH_MAX];
volatile sig_atomic_t pending[Slots] = {};
int live = 0;  // temporary outputs alive, for the handlers' installation

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGSEGV,
                                  SIGBUS, SIGFPE,  SIGILL, SIGABRT};
struct sigaction previous[std::size(CleanupSignals)];

// Restoring the default action and raising the signal again makes the process end by that same
// signal, so its parent sees the true cause.
void removePending(int signal) {
    for (int i = 0; i < Slots; ++i) {
        if (pending[i]) unlink(pendingPaths[i]);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// A symbolic link is followed, so that the file it names is replaced, not the link.
std::string resolvedTarget(const std::string& target) {
    std::error_code error;
    if (!fs::is_symlink(target, error)) return target;
    // The weak form also resolves a link whose final file does not exist yet.
    const fs::path resolved = fs::weakly_canonical(target, error);
    return error ? target : resolved.string();
}

}  // namespace

TemporaryOutput::TemporaryOutput(const std::string& target)
    : target_(resolvedTarget(target)), path_(temporaryPathFor(target_)) {
    // The slot's buffer holds PATH_MAX bytes including the terminating zero, so the path itself
    // must be shorter.
    if (path_.size() >= PATH_MAX) throw Failure("the path " + target + " is too long");
    while (slot_ < Slots && pending[slot_]) ++slot_;
    if (slot_ == Slots) throw std::logic_error("too many temporary outputs at once");
    std::remove(path_.c_str());  // left by a render that was killed
    // The path is copied before the flag is set, so a handler never reads a half-written one.
    std::memcpy(pendingPaths[slot_], path_.c_str(), path_.size() + 1);
    pending[slot_] = 1;
    // Only the first live object installs the handlers. A second installation would save
    // removePending itself as the previous handler.
    if (live++ > 0) return;
    struct sigaction action {};
    action.sa_handler = removePending;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(CleanupSignals); ++i) {
        sigaction(CleanupSignals[i], &action, &previous[i]);
    }
}

TemporaryOutput::~TemporaryOutput() {
    if (!committed_) std::remove(path_.c_str());
    pending[slot_] = 0;
    if (--live > 0) return;
    for (size_t i = 0; i < std::size(CleanupSignals); ++i) {
        sigaction(CleanupSignals[i], &previous[i], nullptr);
    }
}

void TemporaryOutput::commit() {
    // The rename replaces the target in one step, so until then an earlier file of that name is
    // untouched. If it fails, committed_ stays false and the destructor removes the partial file.
    if (rename(path_.c_str(), target_.c_str()) != 0) {
        throw Failure("cannot write " + target_ + ": " + std::strerror(errno));
    }
    committed_ = true;
    pending[slot_] = 0;
}

}  // namespace audio_modules

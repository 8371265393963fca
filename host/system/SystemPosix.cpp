/*
 * Carries out the program's process, file and signal needs with POSIX calls. Checks run in a
 * forked child that reports through a pipe, and how it ended is read from its wait status. The
 * second half keeps a stack of cleanups and a current activity in globals shared with one signal
 * handler, which is installed only while either exists. On a signal it prints one line, runs the
 * cleanups, newest first, and raises the signal again with its default action.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "Errors.h"
#include "System.h"

namespace audio_modules::os {

std::filesystem::path filePath(const std::string& name) { return name; }

std::string fileName(const std::filesystem::path& path) { return path.string(); }

std::vector<std::string> commandLine(int argc, char** argv) { return {argv, argv + argc}; }

void useBinaryStandardStreams() {}

ChildEnd runInChild(const std::function<int(std::string& report)>& work,
                    const std::vector<std::string>&, double timeout) {
    // Text still in the stdio buffers would be copied into the child by fork and could come out
    // twice.
    std::fflush(stdout);
    std::fflush(stderr);
    int channel[2];
    if (pipe(channel) != 0) throw Failure("cannot make a pipe for the checks");
    const pid_t child = fork();
    if (child < 0) throw Failure("cannot start a check process");
    if (child == 0) {
        // Other children's channels, made on other threads meanwhile, would keep those
        // children's ends open until this one ends.
        if (channel[1] != 3) {
            // The write end moves to descriptor 3, so that everything from 4 up can be closed as
            // one range; if 3 was the read end, dup2 closes it.
            dup2(channel[1], 3);
            channel[1] = 3;
        }
        close_range(4, ~0u, 0);
        std::string report;
        const int code = work(report);
        // The report is sent only after work returns, so a child that crashes or hangs inside it
        // leaves an empty one.
        const ssize_t written = write(channel[1], report.data(), report.size());
        // _exit skips the atexit handlers and static destructors copied from the parent.
        _exit(written >= 0 ? code : 1);
    }
    // read() sees the end of the stream only when no write end is open, so the parent must drop
    // its own.
    close(channel[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    ChildEnd end;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{channel[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            end.kind = ChildEnd::Kind::Hung;
            kill(child, SIGKILL);
            break;
        }
        char buffer[512];
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got <= 0) break;
        end.report.append(buffer, got);
    }
    close(channel[0]);
    int status = 0;
    // Reaps the child in every case, a killed one too, which would otherwise stay as a zombie.
    waitpid(child, &status, 0);
    // A child killed at the timeout also counts as signalled, so Hung must return before that
    // test.
    if (end.kind == ChildEnd::Kind::Hung) return end;
    if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Crashed;
        end.crash = strsignal(WTERMSIG(status));
    } else {
        end.exitCode = WEXITSTATUS(status);
    }
    return end;
}

// Nothing to set up: a crash leaves its signal in the wait status, where runInChild finds it.
void prepareChild() {}

void runOnNewThread(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving the thread's function would call std::terminate, so it is kept
            // and rethrown after the join.
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

std::string makeTemporaryFolder(const std::string& prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path temporary = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string pattern = (temporary / (prefix + "XXXXXX")).string();
    // mkdtemp writes the unique suffix over the six X in place, so pattern then holds the real
    // name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot make a temporary folder in " + temporary.string() + ": " +
                      std::strerror(errno) + " (the folder comes from TMPDIR)");
    }
    return pattern;
}

bool sameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    // stat follows symbolic links, and hard links share an inode, so device and inode together
    // identify the file.
    if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool isPipeName(const std::string&) { return false; }

std::string replaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? "" : std::strerror(errno);
}

int createFile(const std::string& path, std::string& error) {
    // An existing file is emptied, not refused; O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) error = std::strerror(errno);
    return descriptor;
}

void closeFile(int descriptor) { close(descriptor); }

void removeFileNow(const char* path) { unlink(path); }

void removeFolderNow(const char* path) { rmdir(path); }

namespace {

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGSEGV,
                                  SIGBUS, SIGFPE,  SIGILL, SIGABRT};
struct sigaction previous[std::size(CleanupSignals)];
bool handling = false;
pid_t handlingProcess = 0;  // a forked child ends as it would have, touching nothing
constexpr int MaxCleanups = 8;
void (*cleanups[MaxCleanups])() = {};
int cleanupCount = 0;
volatile std::sig_atomic_t notes = 0;  // writeNoteNow's so far
const char* volatile activityWho = nullptr;
bool stderrIsTerminal = false;  // known before a signal: isatty is no async-signal-safe call
const char* volatile activityWhere = nullptr;

// Only write(2) from here on: the handler's calls must be async-signal-safe.
void writeNow(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void writeNumberNow(int number) {
    // Digits are filled from the back: 11 stores '1' at index 10, then at 9, and printing starts
    // there.
    char digits[12];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && at > 0);
    writeNow(digits + at);
}

// Null stands for the signals that merely interrupt: SIGINT, SIGTERM and SIGHUP.
const char* crashName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "segmentation fault";
        case SIGBUS:
            return "bus error";
        case SIGFPE:
            return "arithmetic fault";
        case SIGILL:
            return "illegal instruction";
        case SIGABRT:
            return "aborted";
    }
    return nullptr;
}

void beginLine(int signal) {
    // The progress line, if one is drawn, is erased as ProgressLine erases it.
    if (stderrIsTerminal) {
        writeNow("\r                                                                        \r");
    }
    writeNow("modhost: ");
    const char* crash = crashName(signal);
    if (crash == nullptr) {
        writeNow("interrupted");
        return;
    }
    const char* who = activityWho;
    const char* where = activityWhere;
    if (who != nullptr) {
        writeNow(who);
        writeNow(" ");
    }
    writeNow("crashed");
    if (who != nullptr && where != nullptr && *where != '\0') {
        writeNow(" ");
        writeNow(where);
    }
    writeNow(" (signal ");
    writeNumberNow(signal);
    writeNow(", ");
    writeNow(crash);
    writeNow(")");
}

void cleanUpAndEnd(int signal) {
    // A forked child inherits the handler; running the cleanups there would remove what the parent
    // still uses.
    if (getpid() == handlingProcess) {
        beginLine(signal);
        for (int i = cleanupCount - 1; i >= 0; --i) cleanups[i]();
        writeNow("\n");
    }
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so the raised one strikes on return and the
    // process ends with that signal as its status.
    raise(signal);
}

// The handler is there while a cleanup or an activity needs it.
void updateHandler() {
    const bool wanted = cleanupCount > 0 || activityWho != nullptr;
    // Installing twice would save cleanUpAndEnd itself in previous, and the original actions would
    // be lost.
    if (wanted == handling) return;
    handling = wanted;
    if (wanted) {
        handlingProcess = getpid();
        stderrIsTerminal = isatty(STDERR_FILENO);
        struct sigaction action {};
        action.sa_handler = cleanUpAndEnd;
        sigfillset(&action.sa_mask);  // one line, however many signals come at once
        for (size_t i = 0; i < std::size(CleanupSignals); ++i) {
            sigaction(CleanupSignals[i], &action, &previous[i]);
        }
    } else {
        for (size_t i = 0; i < std::size(CleanupSignals); ++i) {
            sigaction(CleanupSignals[i], &previous[i], nullptr);
        }
    }
}

// The lists change with every signal blocked, so that the handler sees them whole.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    // Puts back the mask the caller had, also when installCleanup throws.
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

}  // namespace

void writeNoteNow(const char* text) {
    writeNow(notes++ == 0 ? ": " : "; ");
    writeNow(text);
}

void installCleanup(void (*cleanup)()) {
    const SignalsBlocked blocked;
    if (cleanupCount == MaxCleanups) throw Failure("too many cleanups at once");
    cleanups[cleanupCount++] = cleanup;
    updateHandler();
}

void uninstallCleanup(void (*cleanup)()) {
    const SignalsBlocked blocked;
    // Searched from the newest, so a function installed twice loses its latest entry; those after
    // it move down and keep their order.
    for (int i = cleanupCount - 1; i >= 0; --i) {
        if (cleanups[i] != cleanup) continue;
        std::copy(cleanups + i + 1, cleanups + cleanupCount, cleanups + i);
        --cleanupCount;
        break;
    }
    updateHandler();
}

void setActivity(const char* who, const char* where) {
    // Stored before who, so that a handler seeing the new who also finds the place that goes with
    // it.
    activityWhere = where;
    activityWho = who;
    // Signals are blocked only when the handler must come or go; passing from one activity to the
    // next costs just the two stores.
    if ((cleanupCount > 0 || who != nullptr) != handling) {
        const SignalsBlocked blocked;
        updateHandler();
    }
}

}  // namespace audio_modules::os

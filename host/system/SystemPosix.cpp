#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
    std::fflush(stdout);
    std::fflush(stderr);
    int channel[2];
    if (pipe(channel) != 0) throw Failure("cannot make a pipe for the checks");
    const pid_t child = fork();
    if (child < 0) throw Failure("cannot start a check process");
    if (child == 0) {
        close(channel[0]);
        std::string report;
        const int code = work(report);
        const ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written >= 0 ? code : 1);
    }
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
    waitpid(child, &status, 0);
    if (end.kind == ChildEnd::Kind::Hung) return end;
    if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Crashed;
        end.crash = strsignal(WTERMSIG(status));
    } else {
        end.exitCode = WEXITSTATUS(status);
    }
    return end;
}

void prepareChild() {}

void runOnNewThread(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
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
    if (mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot make a temporary folder in " + temporary.string() + ": " +
                      std::strerror(errno) + " (the folder comes from TMPDIR)");
    }
    return pattern;
}

bool sameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool isPipeName(const std::string&) { return false; }

std::string replaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? "" : std::strerror(errno);
}

int createFile(const std::string& path, std::string& error) {
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) error = std::strerror(errno);
    return descriptor;
}

void closeFile(int descriptor) { close(descriptor); }

void removeFileNow(const char* path) { unlink(path); }

namespace {

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGSEGV,
                                  SIGBUS, SIGFPE,  SIGILL, SIGABRT};
struct sigaction previous[std::size(CleanupSignals)];
void (*pendingCleanup)() = nullptr;

void cleanUpAndEnd(int signal) {
    pendingCleanup();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void installCleanup(void (*cleanup)()) {
    pendingCleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = cleanUpAndEnd;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(CleanupSignals); ++i) {
        sigaction(CleanupSignals[i], &action, &previous[i]);
    }
}

void uninstallCleanup() {
    for (size_t i = 0; i < std::size(CleanupSignals); ++i) {
        sigaction(CleanupSignals[i], &previous[i], nullptr);
    }
}

}  // namespace audio_modules::os

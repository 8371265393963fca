#pragma once

// What modhost needs of the operating system, one interface over two implementations
// chosen at build time: SystemPosix.cpp (Linux) and SystemWin32.cpp (Windows).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace audio_modules::os {

// The program's arguments, argv[0] first. On Windows they are read as UTF-16 and mapped to
// the ANSI code page, the names the modules' file calls take; an argument with a character
// that code page cannot hold throws UsageError naming it.
std::vector<std::string> commandLine(int argc, char** argv);

// A path of the file system library for one of this program's names, and back. On Windows
// the names are ANSI, which the library would read in another code page.
std::filesystem::path filePath(const std::string& name);
std::string fileName(const std::filesystem::path& path);

// Standard input and output carry audio streams: no text-mode translation.
void useBinaryStandardStreams();

// How a piece of work run in a child process ended.
struct ChildEnd {
    enum class Kind { Exited, Crashed, Hung };
    Kind kind = Kind::Exited;
    int exitCode = 0;    // Exited
    std::string crash;   // Crashed: the signal or exception, in words
    std::string report;  // what the child wrote on its channel
};

// Runs one piece of work in a child process and waits at most `timeout` seconds for it,
// then ends it. POSIX forks, and the child runs `work`, which writes its report and answers
// the exit code. Windows starts this program again with `arguments`, which must lead it to
// the same work, writing its report on standard output.
ChildEnd runInChild(const std::function<int(std::string& report)>& work,
                    const std::vector<std::string>& arguments, double timeout);

// Called first in a child started by runInChild: a crash ends it at once with its cause
// as the exit status, with no debugger or dialog in between.
void prepareChild();

// Runs `work` on a thread of the operating system's own (CreateThread on Windows, whose
// x87 precision is not the main thread's) and waits for it; its exception is rethrown here.
void runOnNewThread(const std::function<void()>& work);

// A new folder of this process's own in the temporary directory (TMPDIR or /tmp,
// GetTempPath on Windows), named `prefix` and a unique suffix. Throws Failure.
std::string makeTemporaryFolder(const std::string& prefix);

// Whether two paths name one file, however they are spelt or linked; false when either
// does not exist.
bool sameFile(const std::string& first, const std::string& second);

// Whether a path names a named pipe by the system's own name for it ("\\.\pipe\NAME" on
// Windows), which the file system library takes for a missing file. POSIX shows its FIFOs to
// the library: false there.
bool isPipeName(const std::string& path);

// Renames `from` over `to` in one step. Answers an empty string, or why it failed.
std::string replaceFile(const std::string& from, const std::string& to);

// A new or emptied file open for reading and writing, as a file descriptor, or -1 with the
// reason in `error`. On Windows it can be removed while open (by the cleanup below).
int createFile(const std::string& path, std::string& error);
void closeFile(int descriptor);

// A file's and an empty folder's removal, fit for `cleanup` below.
void removeFileNow(const char* path);
void removeFolderNow(const char* path);
// Adds to the line the signal handler below prints: ": TEXT" the first time, "; TEXT" after.
void writeNoteNow(const char* text);

// Calls each `cleanup` installed, the latest first, when the process is interrupted
// (Ctrl-C, SIGTERM, SIGHUP; a console's close on Windows) or crashes, then lets it end as it
// would have; a process forked from this one ends at once. Before the cleanups, a progress
// line on the terminal is erased and a line on stderr begun: "modhost: interrupted", or
// "modhost: WHO crashed WHERE (signal 11, segmentation fault)" from setActivity; the
// cleanups add to it with writeNoteNow. A cleanup may only call the three functions above.
// Up to eight at once; the last one's uninstallCleanup restores what was there before.
void installCleanup(void (*cleanup)());
void uninstallCleanup(void (*cleanup)());

// What the program is doing, for the line a crash prints: who ("band_equalizer
// (/lib/band_equalizer.so)") and where ("in stage 2 while processing"). The texts must
// outlive the activity, which nullptr ends. While one is set the handler above is installed
// even without a cleanup.
void setActivity(const char* who, const char* where);

}  // namespace audio_modules::os

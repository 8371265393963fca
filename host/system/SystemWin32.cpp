/*
 * Carries out the program's process, file and crash-handling needs with Win32 calls. Names inside
 * the program are ANSI, and narrow and widen convert them where UTF-16 is wanted. runInChild
 * starts this executable again and reads its report through an inherited pipe, while prepareChild
 * makes a crash in that child end as an exit code the parent can name. The last part keeps a stack
 * of cleanups and an activity in globals; a console handler, an exception filter and an abort
 * handler all lead to endWith, which prints one line and runs the cleanups once.
 */
#include <windows.h>
// After windows.h, whose types it uses:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "CommandLineQuoting.h"
#include "Errors.h"
#include "System.h"

namespace audio_modules::os {

namespace {

// The system allocates the text, hence the pointer to a pointer passed as char* and the LocalFree.
// Line ends, full stops and spaces are trimmed from its end so that the words fit into a longer
// message; a code without a text becomes "error N".
std::string systemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

// Converts in two calls, the first only measuring. The length is passed in, so size counts no
// terminator. An empty text returns early because the call fails for length 0. For CP_UTF8 lossy
// must be null, or the call refuses.
std::string narrow(const std::wstring& text, UINT codePage, DWORD flags, BOOL* lossy) {
    if (text.empty()) return "";
    const int size = WideCharToMultiByte(codePage, flags, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr, lossy);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), result.data(),
                        size, nullptr, lossy);
    return result;
}

std::wstring widen(const std::string& text, UINT codePage) {
    if (text.empty()) return L"";
    const int size =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

// Whether `word` has an ANSI spelling, which goes to `ansi`: not when the code page lacks a
// character of it, or would put a look-alike in its place.
bool toAnsi(const std::wstring& word, std::string& ansi) {
    BOOL lossy = FALSE;
    // lossy tells of characters replaced by the default one; converting back and comparing catches
    // any other change.
    ansi = narrow(word, CP_ACP, WC_NO_BEST_FIT_CHARS, &lossy);
    return !lossy && widen(ansi, CP_ACP) == word;
}

std::string exceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_IN_PAGE_ERROR:
            return "page not readable";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "misaligned data";
        case EXCEPTION_BREAKPOINT:
            return "breakpoint";
        case STATUS_STACK_BUFFER_OVERRUN:
            return "stack buffer overrun";
    }
    if (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) {
        return "floating-point exception";
    }
    return "exception";
}

// Exit codes of this size are NTSTATUS errors: what an unhandled exception ends a process with.
constexpr DWORD FirstErrorStatus = 0xC0000000;

// The exception's code becomes the exit code, which is how runInChild can tell 0xC0000005 as an
// access violation. TerminateProcess ends the process here, before any dialog.
LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::filesystem::path filePath(const std::string& name) { return widen(name, CP_ACP); }

std::string fileName(const std::filesystem::path& path) {
    return narrow(path.wstring(), CP_ACP, 0, nullptr);
}

// Reads the UTF-16 line instead of argc and argv. Word 0 is the program's own name, so the number
// in the message counts the first real argument as 1.
std::vector<std::string> commandLine(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) throw UsageError("cannot read the command line");
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        std::string ansi;
        if (!toAnsi(words[i], ansi)) {
            const std::string shown = narrow(words[i], CP_UTF8, 0, nullptr);
            LocalFree(words);
            throw UsageError("argument " + std::to_string(i) + " (\"" + shown +
                             "\") has a character the system's ANSI code page (" +
                             std::to_string(GetACP()) +
                             ") cannot hold, and the modules open files by their ANSI names: "
                             "rename the file or choose another path");
        }
        arguments.push_back(ansi);
    }
    LocalFree(words);
    return arguments;
}

void useBinaryStandardStreams() {
    // Text mode would write each 0x0A byte as 0x0D 0x0A and take 0x1A on input for the end.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

ChildEnd runInChild(const std::function<int(std::string& report)>&,
                    const std::vector<std::string>& arguments, double timeout) {
    std::fflush(stdout);
    std::fflush(stderr);
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring line = quotedArgument(program);
    for (const std::string& argument : arguments)
        line += L" " + quotedArgument(widen(argument, CP_ACP));

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 1 << 16)) {
        throw Failure("cannot make a pipe for the checks");
    }
    // Both ends were made inheritable; the child needs only the writing one.
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writing;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    // Inheritance must be on, or the pipe handle in startup would mean nothing in the child.
    const BOOL started = CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(writing);
    if (!started) {
        CloseHandle(reading);
        throw Failure("cannot start a check process: " + systemMessage(GetLastError()));
    }
    CloseHandle(child.hThread);

    ChildEnd end;
    // Takes only what is there: PeekNamedPipe is asked first because ReadFile on an empty pipe
    // would block past the deadline.
    auto drain = [&] {
        DWORD available = 0;
        while (PeekNamedPipe(reading, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[512];
            DWORD got = 0;
            if (!ReadFile(reading, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            end.report.append(buffer, got);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        // Emptied every round, since a child writing to a full pipe would wait and never end.
        drain();
        // The 10 ms wait is also the pause between rounds. The end is tested before the deadline,
        // so a child that has just finished is not called hung.
        if (WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            end.kind = ChildEnd::Kind::Hung;
            TerminateProcess(child.hProcess, 1);
            // TerminateProcess only starts the ending, so the process is waited for.
            WaitForSingleObject(child.hProcess, INFINITE);
            break;
        }
    }
    // Fetches what was written between the last round and the end.
    drain();
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(reading);
    if (end.kind == ChildEnd::Kind::Hung) return end;
    // For example 0xC0000005 gives "access violation (0xC0000005)", while 1 stays an ordinary exit
    // code.
    if (code >= FirstErrorStatus) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        end.kind = ChildEnd::Kind::Crashed;
        end.crash = exceptionName(code) + " (" + hex + ")";
    } else {
        end.exitCode = static_cast<int>(code);
    }
    return end;
}

void prepareChild() {
    // Keeps away the system's error dialogs, which would hold the child until its timeout.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithExceptionCode);
}

namespace {

// Lives on runOnNewThread's stack and refers to the caller's function; both stay valid because
// that call waits for the thread without a limit.
struct ThreadWork {
    const std::function<void()>& work;
    std::exception_ptr failure;
};

// An exception must not leave a thread's entry function, so it is stored for the waiting thread to
// rethrow.
DWORD WINAPI runThreadWork(void* parameter) {
    auto& thread = *static_cast<ThreadWork*>(parameter);
    try {
        thread.work();
    } catch (...) {
        thread.failure = std::current_exception();
    }
    return 0;
}

}  // namespace

void runOnNewThread(const std::function<void()>& work) {
    ThreadWork thread{work, nullptr};
    HANDLE handle = CreateThread(nullptr, 0, runThreadWork, &thread, 0, nullptr);
    if (handle == nullptr) throw Failure("cannot start a thread: " + systemMessage(GetLastError()));
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    if (thread.failure) std::rethrow_exception(thread.failure);
}

std::string makeTemporaryFolder(const std::string& prefix) {
    char temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temporary, temporary);
    // For a buffer too small the answer is the size needed, hence the upper test beside 0.
    if (length == 0 || length > MAX_PATH) {
        throw Failure("cannot find the temporary folder: " + systemMessage(GetLastError()));
    }
    const std::string folder(temporary, length);  // ends with a backslash
    // Preset so that the loop starts. Only a name already taken leads to another attempt; a
    // different error ends the loop and is reported.
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        char suffix[32];
        // Process, tick count and attempt in hex: process 4660 at tick 65536 first tries
        // 1234-10000-0.
        std::snprintf(suffix, sizeof suffix, "%lx-%lx-%x",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetTickCount()), attempt);
        const std::string path = folder + prefix + suffix;
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        error = GetLastError();
    }
    throw Failure("cannot make a temporary folder in " + folder + ": " + systemMessage(error) +
                  " (the folder comes from TMP or TEMP)");
}

namespace {

bool identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
    // Access 0 asks only for the file's information, and FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileA open a folder.
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return known != 0;
}

}  // namespace

bool sameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION one{}, other{};
    if (!identify(first, one) || !identify(second, other)) return false;
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool isPipeName(const std::string& path) {
    // "\\.\pipe\" or "\\?\pipe\", either slash, any case.
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    // The length test comes first and keeps the indexes in range. Two slashes, the mark, a slash,
    // four letters and a slash make 9, so 10 asks for at least one character of a name.
    if (path.size() < 10 || !slash(path[0]) || !slash(path[1]) || !slash(path[3]) ||
        !slash(path[8]) || (path[2] != '.' && path[2] != '?')) {
        return false;
    }
    return _strnicmp(path.c_str() + 4, "pipe", 4) == 0;
}

std::string replaceFile(const std::string& from, const std::string& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // and a deletion.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return "";
    }
    return systemMessage(GetLastError());
}

int createFile(const std::string& path, std::string& error) {
    // Shared for deletion, so that the cleanup below can remove the file while it is open.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return -1;
    }
    // The descriptor takes over the handle, so closing it closes both; only when this call fails
    // must the handle be closed separately.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        error = "no file descriptor left";
    }
    return descriptor;
}

void closeFile(int descriptor) { _close(descriptor); }

void removeFileNow(const char* path) { DeleteFileA(path); }

void removeFolderNow(const char* path) { RemoveDirectoryA(path); }

namespace {

constexpr int MaxCleanups = 8;
void (*cleanups[MaxCleanups])() = {};
int cleanupCount = 0;
bool handling = false;
LONG notes = 0;
const char* volatile activityWho = nullptr;
const char* volatile activityWhere = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = SIG_DFL;
// The console's handler runs on a thread of its own: one end is told, once.
LONG ending = 0;

// Goes past the C runtime's stderr, whose lock the crashed thread might hold.
void writeNow(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

void writeHexNow(DWORD number) {
    char digits[11] = "0x";
    // Highest four bits first: for 0xC0000005 the shift of 28 gives 12, printed as C, and the last
    // shift, 0, gives 5.
    for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789ABCDEF"[(number >> (28 - 4 * i)) & 15];
    digits[10] = '\0';
    writeNow(digits);
}

// `crash` is the exception's words, or null for an interruption.
void endWith(const char* crash, DWORD code) {
    // Whoever comes first sets ending; a second Ctrl-C finds it set and returns without repeating
    // the cleanups.
    if (InterlockedExchange(&ending, 1) != 0) return;
    DWORD mode = 0;
    // Succeeds only for a console, so a redirected stderr gets no blanks.
    if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        writeNow("\r                                                                        \r");
    }
    writeNow("modhost: ");
    if (crash == nullptr) {
        writeNow("interrupted");
    } else {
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
        writeNow(" (");
        writeNow(crash);
        if (code != 0) {
            writeNow(" ");
            writeHexNow(code);
        }
        writeNow(")");
    }
    for (int i = cleanupCount - 1; i >= 0; --i) cleanups[i]();
    writeNow("\n");
}

// Ctrl-C, Ctrl-Break, the console's close, logoff, shutdown: the next handler (the system's
// ends the process) follows.
BOOL WINAPI cleanUpOnControl(DWORD) {
    endWith(nullptr, 0);
    return FALSE;
}

LONG WINAPI cleanUpOnCrash(EXCEPTION_POINTERS* exception) {
    // exceptionName would build a std::string in the crashed process; a literal and the code in
    // hex need no heap.
    endWith("exception", exception->ExceptionRecord->ExceptionCode);
    // A filter installed earlier still has its say; without one the system's own handling follows.
    return previousFilter != nullptr ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void cleanUpOnAbort(int signal) {
    endWith("aborted", 0);
    // With the default action back, raising again ends the process instead of returning here.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void updateHandler() {
    const bool wanted = cleanupCount > 0 || activityWho != nullptr;
    // Installing twice would make cleanUpOnCrash its own previousFilter, and a crash would call it
    // without end.
    if (wanted == handling) return;
    handling = wanted;
    if (wanted) {
        SetConsoleCtrlHandler(cleanUpOnControl, TRUE);
        previousFilter = SetUnhandledExceptionFilter(cleanUpOnCrash);
        previousAbort = std::signal(SIGABRT, cleanUpOnAbort);
    } else {
        SetConsoleCtrlHandler(cleanUpOnControl, FALSE);
        SetUnhandledExceptionFilter(previousFilter);
        std::signal(SIGABRT, previousAbort);
    }
}

}  // namespace

void writeNoteNow(const char* text) {
    writeNow(InterlockedIncrement(&notes) == 1 ? ": " : "; ");
    writeNow(text);
}

void installCleanup(void (*cleanup)()) {
    if (cleanupCount == MaxCleanups) throw Failure("too many cleanups at once");
    cleanups[cleanupCount++] = cleanup;
    updateHandler();
}

void uninstallCleanup(void (*cleanup)()) {
    for (int i = cleanupCount - 1; i >= 0; --i) {
        if (cleanups[i] != cleanup) continue;
        // Closes the gap: removing the second of three moves the third into its place and leaves a
        // count of 2.
        std::copy(cleanups + i + 1, cleanups + cleanupCount, cleanups + i);
        --cleanupCount;
        break;
    }
    updateHandler();
}

void setActivity(const char* who, const char* where) {
    // Stored before who, so that a crash seeing the new who also finds its place.
    activityWhere = where;
    activityWho = who;
    if ((cleanupCount > 0 || who != nullptr) != handling) updateHandler();
}

}  // namespace audio_modules::os

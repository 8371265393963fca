/*
 * Runs a check in a child process and turns the way that process ended into an Outcome. Two
 * channels lead back to the parent: a report string closed by an end mark, and a CallTrace in
 * shared memory, which stays readable after a crash or a hang has cost the report. The child
 * silences standard output and sets up the trace before it runs the check. The parent then words
 * the failure from the kind of end, the mark and the last state of the trace.
 */
#include "Isolation.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

#include "Errors.h"
#include "ModuleInstance.h"
#include "System.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace audio_modules {

namespace {

// Ends every report of a check that ran to its end, so that a child the module ended early
// (exit(0) in a constructor) is told from one that passed.
constexpr char EndMark[] = "\x1f\x1e";

// Null until a child sets it, in isolated's lambda or in runIsolatedChild; LoadingLibrary records
// nothing while it is null.
CallTrace* childTrace = nullptr;

// Cut to 32 bits, the count wraps after about 49.7 days. Unsigned differences survive that: from
// 4294967290 to 4 is 10 ms.
uint32_t nowMilliseconds() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Memory the parent and its children share for a CallTrace; a child that is a new program
// finds it by name() (an inherited handle on Windows).
class SharedTrace {
public:
    SharedTrace() {
#if defined(_WIN32)
        // TRUE makes the handle inheritable, so the number that name() gives means the same
        // mapping in a child that inherits it.
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                      sizeof(CallTrace), nullptr);
        void* memory = mapping_ != nullptr
                           ? MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallTrace))
                           : nullptr;
#else
        // MAP_SHARED lets the parent see what a forked child writes; with a private mapping the
        // child would write to its own copy.
        void* memory = mmap(nullptr, sizeof(CallTrace), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // MAP_FAILED is not null, so it is turned into null for the test shared with Windows.
        if (memory == MAP_FAILED) memory = nullptr;
#endif
        if (memory == nullptr) throw Failure("cannot share memory with the check processes");
        // Built in place inside the mapping, so the destructor unmaps it and must not delete it.
        trace_ = new (memory) CallTrace;
    }
    ~SharedTrace() {
#if defined(_WIN32)
        UnmapViewOfFile(trace_);
        CloseHandle(mapping_);
#else
        munmap(trace_, sizeof(CallTrace));
#endif
    }
    // A copy would unmap the same memory a second time.
    SharedTrace(const SharedTrace&) = delete;
    SharedTrace& operator=(const SharedTrace&) = delete;

    CallTrace& trace() { return *trace_; }
    std::string name() const {
#if defined(_WIN32)
        return std::to_string(reinterpret_cast<uintptr_t>(mapping_));
#else
        return "inherited";
#endif
    }

private:
    CallTrace* trace_ = nullptr;
#if defined(_WIN32)
    HANDLE mapping_ = nullptr;
#endif
};

CallTrace* attachTrace(const std::string& name) {
#if defined(_WIN32)
    // Reverses name(): the decimal text becomes the handle's value again. The view is left mapped
    // until the process ends, as childTrace keeps pointing into it.
    const auto mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(name)));
    return static_cast<CallTrace*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallTrace)));
#else
    (void)name;
    return nullptr;
#endif
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

// The index is told only for GetPinProperties, where it tells one call from the next; an opcode
// not listed here appears as its number.
std::string dispatchName(int32_t opcode, int32_t index) {
    switch (opcode) {
        case static_cast<int32_t>(InstanceOpcode::Open):
            return "Open";
        case static_cast<int32_t>(InstanceOpcode::Close):
            return "Close";
        case static_cast<int32_t>(InstanceOpcode::SetSampleRate):
            return "SetSampleRate";
        case static_cast<int32_t>(InstanceOpcode::SetBlockSize):
            return "SetBlockSize";
        case static_cast<int32_t>(InstanceOpcode::GetPinProperties):
            return "GetPinProperties(" + std::to_string(index) + ")";
        default:
            return "dispatch opcode " + std::to_string(opcode);
    }
}

// The call under way, in words.
std::string callUnderWay(const CallTrace& trace) {
    // What the two numbers mean depends on the kind: opcode and index for Dispatch, pin and status
    // for Event, callName's arguments for Process.
    const int32_t first = trace.first, second = trace.second;
    switch (trace.kind.load()) {
        case CallTrace::Loading:
            return "loading the library (its file and its initialisation code)";
        case CallTrace::Dispatch:
            return dispatchName(first, second);
        case CallTrace::Process:
            return callName(first, second);
        case CallTrace::Event:
            return "the event for pin " + std::to_string(first) + " (status " +
                   std::to_string(second) + ")";
        // The empty text tells the callers that no call is under way.
        default:
            return "";
    }
}

std::string returnedCalls(const CallTrace& trace) {
    // Read once, so that the number and the plural agree even if the trace changes meanwhile.
    const uint32_t returned = trace.returned;
    return std::to_string(returned) + " call" + (returned == 1 ? "" : "s") + " into the module";
}

// Where the child was when it ended: " in CALL, after N calls into the module had returned".
std::string whereItStopped(const CallTrace& trace) {
    const std::string call = callUnderWay(trace);
    if (trace.kind == CallTrace::Loading) return " while " + call;
    return (call.empty() ? " outside any call into the module" : " in " + call) + ", after " +
           returnedCalls(trace) + " had returned";
}

std::string hungMessage(const CallTrace& trace, double timeout) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", timeout);
    const std::string head = std::string("not finished within ") + limit + " s (--timeout)";
    const std::string call = callUnderWay(trace);
    // The child stored `since` and the parent reads the clock now; the cast keeps the difference
    // right across a wrap. With a timeout of 10 s, a call running for 6 s counts as stuck, one
    // running for 4 s as still progressing.
    const double running = static_cast<uint32_t>(nowMilliseconds() - trace.since) / 1000.0;
    // A call that has taken half the time allowed is taken for one that never returns.
    if (!call.empty() && running >= timeout / 2) {
        return "hung: " + head + "; stuck in " + call + ", which had not returned after " +
               seconds(running) +
               (trace.kind == CallTrace::Loading ? "" : " (" + returnedCalls(trace) + " before)");
    }
    return "hung: " + head + " but still progressing, too slow: " + returnedCalls(trace) +
           " had returned" +
           (call.empty() ? "" : ", and " + call + " had run for " + seconds(running)) +
           "; a larger --timeout may let it finish";
}

std::string childReport(const Outcome& outcome) { return outcome.detail + EndMark; }

// What the module writes on standard output goes nowhere: it would reach the terminal
// unescaped, between the report's lines. Answers where the report goes instead on Windows,
// whose child sends it back on standard output.
#if defined(_WIN32)
HANDLE silenceStandardOutput() {
    // A duplicate of the original output, taken before the redirection and not inheritable, stays
    // open for the report.
    HANDLE channel = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                    &channel, 0, FALSE, DUPLICATE_SAME_ACCESS);
    HANDLE nowhere = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    // Without both handles nothing is redirected, and the report takes the ordinary standard
    // output.
    if (channel == nullptr || nowhere == INVALID_HANDLE_VALUE)
        return GetStdHandle(STD_OUTPUT_HANDLE);
    // Text still buffered must leave before descriptor 1 changes its target, or it would be lost
    // in NUL.
    std::fflush(stdout);
    // The C runtime's descriptor and the Win32 standard handle are separate routes to the output,
    // so both are redirected.
    _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(nowhere), _O_WRONLY), 1);
    SetStdHandle(STD_OUTPUT_HANDLE, nowhere);
    return channel;
}
#else
void silenceStandardOutput() {
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere < 0) return;
    dup2(nowhere, STDOUT_FILENO);
    // Descriptor 1 is now its own reference to /dev/null, so the first one can go.
    close(nowhere);
}
#endif

Outcome runTraced(const std::function<Outcome()>& check) {
    Outcome outcome;
    try {
        outcome = check();
    } catch (const std::exception& error) {
        outcome.fail(error.what());
    }
    // Tracing stops once the check is over, whether it returned or threw a standard exception.
    traceCalls(nullptr);
    return outcome;
}

}  // namespace

Outcome isolated(const std::function<Outcome()>& check, std::vector<std::string> childArguments,
                 double timeout) {
    SharedTrace shared;
    // The option must come directly before its value, the name of the shared memory.
    childArguments.push_back(TraceOption);
    childArguments.push_back(shared.name());
    const os::ChildEnd end = os::runInChild(
        [&](std::string& report) {
            // Silenced before the check loads the library, whose initialisation code may already
            // print.
            silenceStandardOutput();
            childTrace = &shared.trace();
            traceCalls(childTrace);
            const Outcome outcome = runTraced(check);
            report = childReport(outcome);
            return outcome.passed ? 0 : 1;
        },
        childArguments, timeout);
    const CallTrace& trace = shared.trace();
    Outcome outcome;
    const size_t mark = end.report.rfind(EndMark);
    // The mark must be the report's last two characters: "ok" plus the mark has size 4 and the
    // mark at 2, so 2 + 2 matches. A mark followed by more text does not count.
    const bool ended = mark != std::string::npos && mark + 2 == end.report.size();
    switch (end.kind) {
        case os::ChildEnd::Kind::Hung:
            outcome.fail(hungMessage(trace, timeout));
            break;
        case os::ChildEnd::Kind::Crashed:
            outcome.fail("crashed: " + end.crash + whereItStopped(trace));
            break;
        case os::ChildEnd::Kind::Exited:
            // Tested before the exit code, since a module calling exit(0) would otherwise pass as
            // a success.
            if (!ended) {
                outcome.fail("the check's process ended with exit code " +
                             std::to_string(end.exitCode) + whereItStopped(trace) +
                             ": the module ended it (exit in the library?)");
            } else if (end.exitCode != 0) {
                // A mark at 0 means the failure came without any detail, so the exit code stands
                // in for it.
                outcome.fail(mark == 0 ? "the check stopped with exit code " +
                                             std::to_string(end.exitCode)
                                       : end.report.substr(0, mark));
            } else {
                outcome.detail = end.report.substr(0, mark);
            }
            break;
    }
    return outcome;
}

int runIsolatedChild(const std::function<Outcome()>& check, const std::string& trace) {
#if defined(_WIN32)
    HANDLE channel = silenceStandardOutput();
#endif
    childTrace = attachTrace(trace);
    traceCalls(childTrace);
    const Outcome outcome = runTraced(check);
    const std::string report = childReport(outcome);
#if defined(_WIN32)
    DWORD written = 0;
    // Written to the handle itself, as descriptor 1 leads to NUL by now unless the redirection
    // failed.
    WriteFile(channel, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
#else
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
#endif
    return outcome.passed ? 0 : 1;
}

LoadingLibrary::LoadingLibrary() {
    if (childTrace == nullptr) return;
    // The time is set before the kind: a parent that sees Loading must not pair it with an older
    // call's start.
    childTrace->since = nowMilliseconds();
    childTrace->kind = CallTrace::Loading;
}

LoadingLibrary::~LoadingLibrary() {
    // Also reached when loading throws. A crash or exit inside the loading skips it, which leaves
    // Loading in the trace for the parent to report.
    if (childTrace != nullptr) childTrace->kind = CallTrace::Idle;
}

}  // namespace audio_modules

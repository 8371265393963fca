/*
 * Makes paths that are not regular files, and runs work that might block on them under a time
 * limit. The constructor records each path with a description for messages, and throws at the
 * first object it cannot make. The destructor calls release() before it deletes the folder, so
 * tests may call release() earlier as well.
 */
#include "SpecialFiles.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "RiffBuilder.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace audio_modules {

namespace {

// Numbers the instances, so that several in one process get folders of their own.
std::atomic<int> made{0};

void expect(bool done, const std::string& what) {
    if (!done) throw std::runtime_error("cannot make " + what);
}

}  // namespace

SpecialFiles::SpecialFiles() : folder_(temporaryPath("special-" + std::to_string(made++))) {
    std::filesystem::create_directories(folder_);
    entries_.push_back({"a folder", folder_});
#if defined(_WIN32)
    const std::string name = "\\\\.\\pipe\\audio-modules-test-" + std::to_string(_getpid()) + "-" +
                             std::filesystem::path(folder_).filename().string();
    pipe_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
    expect(pipe_ != INVALID_HANDLE_VALUE, name);
    entries_.push_back({"a named pipe", name});
    entries_.push_back({"a device", "NUL"});
#else
    const std::string fifo = folder_ + "/fifo.wav";
    expect(mkfifo(fifo.c_str(), 0600) == 0, fifo);
    entries_.push_back({"a FIFO", fifo});

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder_ + "/socket.wav";
    // sun_path is a short fixed array. Strictly smaller leaves room for the final zero, which the
    // zeroed address already holds.
    expect(socketPath.size() < sizeof address.sun_path, socketPath);
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor leaves the socket's path in the folder, with nobody listening on it.
    close(listener);
    expect(bound, socketPath);
    entries_.push_back({"a socket", socketPath});

    entries_.push_back({"a device", "/dev/zero"});
#endif
}

SpecialFiles::~SpecialFiles() {
    release();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void SpecialFiles::release() {
#if defined(_WIN32)
    if (pipe_ != nullptr && pipe_ != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(pipe_));
    pipe_ = nullptr;
#else
    // Without O_NONBLOCK this open would itself wait for a reader; with it, it fails at once when
    // there is none. A waiting reader's open completes, and the close then gives it end of file.
    const int writer = open((folder_ + "/fifo.wav").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
#endif
}

bool returnsWithinTenSeconds(const std::function<void()>& work,
                             const std::function<void()>& release) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    release();
    // The future's destructor would wait too, so release() has to come first on this path.
    done.wait();
    return false;
}

}  // namespace audio_modules

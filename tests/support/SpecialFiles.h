#pragma once

// Paths that name no regular file, for the tests that a reader refuses them without waiting.
#include <functional>
#include <string>
#include <vector>

namespace audio_modules {

// Made in a folder of their own, removed with it: on POSIX a FIFO that no writer opens, a
// socket, the folder itself and /dev/zero; on Windows a named pipe whose server never writes,
// the folder and NUL. Each is for one open.
class SpecialFiles {
public:
    struct Entry {
        std::string what;
        std::string path;
    };

    SpecialFiles();
    ~SpecialFiles();
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    // Lets a reader that waits on one of them go on: a writer comes and goes on the FIFO, the
    // pipe's server end is closed.
    void release();

private:
    std::string folder_;
    std::vector<Entry> entries_;
#if defined(_WIN32)
    void* pipe_ = nullptr;  // the named pipe's server end
#endif
};

// Runs `work` on a thread of its own and answers whether it returned within ten seconds.
// When it has not, calls `release`, which must let it return, and waits for it: a test of
// something that must not wait fails instead of hanging.
bool returnsWithinTenSeconds(const std::function<void()>& work,
                             const std::function<void()>& release);

}  // namespace audio_modules

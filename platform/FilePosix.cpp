#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "File.h"

namespace audio_modules {

File::~File() {
    if (isOpen()) ::close(static_cast<int>(handle_));
}

bool File::open(const char* path) {
    // A FIFO's open waits for a writer and its reads for data, a device's may never end:
    // only a regular file is read, and nothing before the check may wait.
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat status {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return false;
    }
    handle_ = descriptor;
    return true;
}

int32_t File::read(void* buffer, int32_t bytes) {
    if (!isOpen() || bytes < 0) return -1;
    // A regular file reads short only at its end; a signal may still interrupt the call.
    int32_t total = 0;
    while (total < bytes) {
        const ssize_t count = ::read(static_cast<int>(handle_), static_cast<char*>(buffer) + total,
                                     static_cast<size_t>(bytes - total));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return -1;
        if (count == 0) break;
        total += static_cast<int32_t>(count);
    }
    return total;
}

bool File::seek(int32_t offset) {
    return isOpen() && offset >= 0 &&
           ::lseek(static_cast<int>(handle_), offset, SEEK_SET) == offset;
}

int32_t File::position() {
    if (!isOpen()) return -1;
    const off_t offset = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    return offset >= 0 && offset <= INT32_MAX ? static_cast<int32_t>(offset) : -1;
}

}  // namespace audio_modules

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "File.h"

namespace audio_modules {

File::~File() {
    if (isOpen()) ::close(static_cast<int>(handle_));
}

bool File::open(const char* path) {
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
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

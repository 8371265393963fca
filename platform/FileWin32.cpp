#include <windows.h>

#include "File.h"

namespace audio_modules {

namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

File::~File() {
    if (isOpen()) CloseHandle(asHandle(handle_));
}

bool File::open(const char* path) {
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A pipe's or a console's read waits for its writer: only a file on a disk is read. A
    // folder does not open at all without FILE_FLAG_BACKUP_SEMANTICS.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

int32_t File::read(void* buffer, int32_t bytes) {
    if (!isOpen() || bytes < 0) return -1;
    DWORD count = 0;
    if (!ReadFile(asHandle(handle_), buffer, static_cast<DWORD>(bytes), &count, nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(count);
}

bool File::seek(int32_t offset) {
    // Without the high word the distance is a signed 32-bit offset and the result is
    // INVALID_SET_FILE_POINTER only on failure.
    return isOpen() && offset >= 0 &&
           SetFilePointer(asHandle(handle_), offset, nullptr, FILE_BEGIN) ==
               static_cast<DWORD>(offset);
}

int32_t File::position() {
    if (!isOpen()) return -1;
    const DWORD offset = SetFilePointer(asHandle(handle_), 0, nullptr, FILE_CURRENT);
    return offset <= INT32_MAX ? static_cast<int32_t>(offset) : -1;
}

}  // namespace audio_modules

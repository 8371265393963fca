// File over scriptedFiles(), in place of the POSIX or Win32 layer.
#include "ScriptedFile.h"

#include <algorithm>
#include <cstring>

#include "File.h"

namespace {

// What handle_ points to. Each open has its own position but shares the bytes and the failure
// range of the map entry, so a test's change shows in the next read. The entry must stay in the
// map while the file is open.
struct OpenFile {
    ScriptedFile* file;
    int64_t position;
};

OpenFile& opened(intptr_t handle) { return *reinterpret_cast<OpenFile*>(handle); }

}  // namespace

std::map<std::string, ScriptedFile>& scriptedFiles() {
    static std::map<std::string, ScriptedFile> files;
    return files;
}

File::~File() {
    if (isOpen()) delete &opened(handle_);
}

bool File::open(const char* path) {
    const auto found = scriptedFiles().find(path);
    if (found == scriptedFiles().end()) return false;
    handle_ = reinterpret_cast<intptr_t>(new OpenFile{&found->second, 0});
    return true;
}

int32_t File::read(void* buffer, int32_t bytes) {
    if (!isOpen() || bytes < 0) return -1;
    OpenFile& file = opened(handle_);
    const std::vector<uint8_t>& content = file.file->bytes;
    // Only the start counts: with [44, 45) failing, a read from 40 that runs across 44 still
    // succeeds. The default 0, 0 is an empty range.
    if (file.position >= file.file->failFrom && file.position < file.file->failTo) return -1;
    const int64_t size = static_cast<int64_t>(content.size());
    // A position past the end makes the difference negative, and max turns that into a read of 0
    // bytes.
    const int64_t count = std::max<int64_t>(0, std::min<int64_t>(bytes, size - file.position));
    if (count > 0) std::memcpy(buffer, content.data() + file.position, static_cast<size_t>(count));
    file.position += count;
    return static_cast<int32_t>(count);
}

bool File::seek(int32_t offset) {
    if (!isOpen() || offset < 0) return false;
    opened(handle_).position = offset;
    return true;
}

int32_t File::position() { return isOpen() ? static_cast<int32_t>(opened(handle_).position) : -1; }

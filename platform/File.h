#pragma once

#include <cstdint>

// One file opened for reading, by path, while other programs may go on reading and writing
// it. Positions are absolute 32-bit offsets: files of 2 GiB or more are not handled.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file; false when the system refuses. Called once.
    bool open(const char* path);
    bool isOpen() const { return handle_ != noHandle; }
    // Reads up to `bytes` bytes at the current position and advances past them. Returns the
    // count read, fewer than asked only at the end of the file (0 there), or -1 on failure.
    int32_t read(void* buffer, int32_t bytes);
    // Moves to an absolute offset, which may lie past the end; false when refused.
    bool seek(int32_t offset);
    // The current offset, or -1 when it cannot be had.
    int32_t position();

private:
    static constexpr intptr_t noHandle = -1;
    intptr_t handle_ = noHandle;  // a descriptor, or a HANDLE on Windows
};

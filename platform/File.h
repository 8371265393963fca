#pragma once

#include <cstdint>

#include "ByteSource.h"

namespace audio_modules {

// One file opened for reading, by path, while other programs may go on reading and writing
// it. Positions are absolute 32-bit offsets: files of 2 GiB or more are not handled.
class File final : public ByteSource {
public:
    File() = default;
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file; false when the system refuses. Called once.
    bool open(const char* path);
    bool isOpen() const { return handle_ != NoHandle; }
    int32_t read(void* buffer, int32_t bytes) override;
    bool seek(int32_t offset) override;
    int32_t position() override;

private:
    static constexpr intptr_t NoHandle = -1;
    intptr_t handle_ = NoHandle;  // a descriptor, or a HANDLE on Windows
};

}  // namespace audio_modules

#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteSource.h"

namespace audio_modules {

// Bytes held by the caller, who may change them while they are read: a file that another
// program shortens or writes on. Reads never fail.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    int32_t read(void* buffer, int32_t bytes) override {
        if (bytes < 0) return -1;
        const int64_t left = static_cast<int64_t>(bytes_.size()) - position_;
        const auto count = static_cast<int32_t>(std::clamp<int64_t>(left, 0, bytes));
        if (count > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
        position_ += count;
        return count;
    }
    bool seek(int32_t offset) override {
        if (offset < 0) return false;
        position_ = offset;
        return true;
    }
    int32_t position() override { return static_cast<int32_t>(position_); }

private:
    const std::vector<uint8_t>& bytes_;
    int64_t position_ = 0;
};

}  // namespace audio_modules

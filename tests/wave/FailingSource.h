#pragma once

#include <cstdint>
#include <vector>

#include "MemorySource.h"

namespace audio_modules {

// Bytes in memory whose reads fail where a test says: the failures a real file on this
// machine never gives.
class FailingSource final : public ByteSource {
public:
    std::vector<uint8_t> bytes;
    // A read that starts at an offset in [failFrom, failTo) fails.
    int32_t failFrom = 0;
    int32_t failTo = 0;

    int32_t read(void* buffer, int32_t count) override {
        const int32_t at = memory_.position();
        if (at >= failFrom && at < failTo) return -1;
        return memory_.read(buffer, count);
    }
    bool seek(int32_t offset) override { return memory_.seek(offset); }
    int32_t position() override { return memory_.position(); }

private:
    MemorySource memory_{bytes};
};

}  // namespace audio_modules

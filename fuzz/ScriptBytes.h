#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audio_modules {

// Reads a fuzzer's input as a script: little-endian values taken from the front, zeros once
// the input is used up, so that every input is a complete script.
class ScriptBytes {
public:
    ScriptBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - position_; }

    uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    // Each read in its own statement: the language leaves the order of operands open.
    uint16_t u16() {
        const uint8_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    uint32_t u32() {
        const uint16_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }

    // Mostly values that break arithmetic (NaN, infinities, denormals, huge), else any bits.
    float sample() {
        static constexpr uint32_t breaking[] = {
            0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x3DCCCCCD,
            0x7FC00000, 0xFFC00000, 0x7F800000, 0xFF800000, 0x00000001, 0x807FFFFF,
            0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x501502F9, 0xD01502F9, 0x41200000,
        };
        const uint8_t choice = byte();
        const uint32_t bits =
            choice < 0xC0 ? breaking[choice % (sizeof breaking / sizeof *breaking)] : u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::vector<uint8_t> take(size_t count) {
        const size_t n = count < left() ? count : left();
        std::vector<uint8_t> bytes(data_ + position_, data_ + position_ + n);
        position_ += n;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace audio_modules

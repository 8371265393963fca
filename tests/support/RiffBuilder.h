#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace audio_modules {

// The "fmt " fields a fixture declares.
struct WaveFormat {
    uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    std::optional<uint16_t> blockAlign = std::nullopt;  // unset: channels · bits / 8
    // Extensible only:
    uint16_t validBits = 0;  // 0 means bits
    bool floatSubFormat = false;
};

// A format at 44.1 kHz with these fields, the others as declared above.
inline WaveFormat waveFormat(uint16_t tag = 1, uint16_t channels = 2, uint16_t bits = 16) {
    WaveFormat format;
    format.tag = tag;
    format.channels = channels;
    format.bits = bits;
    return format;
}

// The fields of a "smpl" chunk besides its loops.
struct SamplerFields {
    uint32_t samplePeriod = 0;  // nanoseconds per sample; 0 leaves it unknown
    uint32_t unityNote = 0;     // the MIDI note that plays as recorded
    uint32_t loopStep = 10;     // each loop after the first lies this much further on
};

// Builds RIFF/WAVE files byte by byte, so tests can make any file, broken ones included.
class RiffBuilder {
public:
    // A chunk; `declaredSize` (if given) is written instead of the body's size. Odd bodies
    // get their pad byte.
    RiffBuilder& chunk(const std::string& id, const std::vector<uint8_t>& body,
                       std::optional<uint32_t> declaredSize = std::nullopt);
    // A 16-byte "fmt " body for tags other than 0xFFFE, a 40-byte one for 0xFFFE.
    RiffBuilder& fmt(const WaveFormat& format);
    // "data" with interleaved samples; 24-bit values are the low 24 bits of each int32.
    RiffBuilder& data16(const std::vector<int16_t>& samples,
                        std::optional<uint32_t> declaredSize = std::nullopt);
    RiffBuilder& data24(const std::vector<int32_t>& samples,
                        std::optional<uint32_t> declaredSize = std::nullopt);
    // "smpl" declaring `loops` loops, with that many loop records (one when it is 0 or less),
    // the first from start to end.
    RiffBuilder& smpl(int32_t loops, int32_t start, int32_t end, const SamplerFields& fields = {});
    // Raw bytes appended after the chunks, as a truncated or padded file would have.
    RiffBuilder& raw(const std::vector<uint8_t>& bytes);

    // The whole file: "RIFF", size, "WAVE", then the chunks. `form` replaces "WAVE".
    std::vector<uint8_t> bytes(const std::string& form = "WAVE") const;
    // Writes bytes() to path; false when that fails.
    bool write(const std::string& path, const std::string& form = "WAVE") const;

private:
    std::vector<uint8_t> chunks_;
};

// A path in the system's temporary folder, unique to this process and name.
std::string temporaryPath(const std::string& name);
// Writes raw bytes to a file; false when that fails.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace audio_modules

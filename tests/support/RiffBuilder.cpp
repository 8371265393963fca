/*
 * Assembles RIFF files in memory and writes them to disk. The chunk methods append to one shared
 * byte vector and return the builder, so calls chain and their order is the order in the file.
 * bytes() puts the 12-byte header before that vector without changing it, so one builder can give
 * several files. Nothing checks the fixtures for consistency. Temporary paths come from one folder
 * per process, made on first use.
 */
#include "RiffBuilder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <process.h>
#define processId _getpid
#else
#include <unistd.h>
#define processId getpid
#endif

namespace audio_modules {

namespace {

// Low byte first, as RIFF wants: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Shorter identifiers are padded with spaces and longer ones cut, so exactly four bytes go out.
void putId(std::vector<uint8_t>& out, const std::string& id) {
    for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

}  // namespace

RiffBuilder& RiffBuilder::chunk(const std::string& id, const std::vector<uint8_t>& body,
                                std::optional<uint32_t> declaredSize) {
    putId(chunks_, id);
    // Only the size field follows declaredSize; the body is still written whole, so the two may
    // disagree.
    put32(chunks_, declaredSize.value_or(static_cast<uint32_t>(body.size())));
    chunks_.insert(chunks_.end(), body.begin(), body.end());
    // The pad byte stays out of the chunk's own size: a 3-byte body declares 3 and takes up 4. The
    // RIFF size in bytes() does include it.
    if (body.size() % 2 != 0) chunks_.push_back(0);
    return *this;
}

RiffBuilder& RiffBuilder::fmt(const WaveFormat& format) {
    // Two channels of 16 bits give 2 * 16 / 8 = 4. An explicit 0 is kept, since only an unset
    // value is derived.
    const uint16_t blockAlign =
        format.blockAlign.value_or(static_cast<uint16_t>(format.channels * format.bits / 8));
    std::vector<uint8_t> body;
    put16(body, format.tag);
    put16(body, format.channels);
    put32(body, format.rate);
    // Bytes per second follow the block align above, overridden or not: 44100 * 4 = 176400.
    put32(body, format.rate * blockAlign);
    put16(body, blockAlign);
    put16(body, format.bits);
    if (format.tag == 0xFFFE) {
        // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of identifier.
        // With the 16 basic bytes and this field the body comes to 40.
        put16(body, 22);
        put16(body, format.validBits != 0 ? format.validBits : format.bits);
        // The speaker mask: 3 is front left and right, 4 is front centre, used for every channel
        // count but two.
        put32(body, format.channels == 2 ? 3 : 4);
        // The PCM (or IEEE float) sub-format identifier.
        const uint8_t guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        body.insert(body.end(), guid, guid + 16);
        // Byte 24 is the identifier's first: 16 basic bytes, then 2 + 2 + 4 before it.
        if (format.floatSubFormat) body[24] = 0x03;
    }
    return chunk("fmt ", body);
}

RiffBuilder& RiffBuilder::data16(const std::vector<int16_t>& samples,
                                 std::optional<uint32_t> declaredSize) {
    std::vector<uint8_t> body;
    for (int16_t sample : samples) put16(body, static_cast<uint16_t>(sample));
    return chunk("data", body, declaredSize);
}

RiffBuilder& RiffBuilder::data24(const std::vector<int32_t>& samples,
                                 std::optional<uint32_t> declaredSize) {
    std::vector<uint8_t> body;
    for (int32_t sample : samples) {
        // Low byte first, with the top byte dropped: -2 becomes FE FF FF.
        body.push_back(static_cast<uint8_t>(sample));
        body.push_back(static_cast<uint8_t>(sample >> 8));
        body.push_back(static_cast<uint8_t>(sample >> 16));
    }
    return chunk("data", body, declaredSize);
}

RiffBuilder& RiffBuilder::smpl(int32_t loops, int32_t start, int32_t end,
                               const SamplerFields& fields) {
    std::vector<uint8_t> body;
    put32(body, 0);  // manufacturer
    put32(body, 0);  // product
    put32(body, fields.samplePeriod);
    put32(body, fields.unityNote);
    for (int i = 0; i < 3; ++i) put32(body, 0);  // pitch fraction, SMPTE format and offset
    // The count goes out as given, even when it disagrees with the records below: 0 declares no
    // loop but one record still follows.
    put32(body, static_cast<uint32_t>(loops));
    put32(body, 0);
    for (int32_t loop = 0; loop < std::max(loops, 1); ++loop) {
        put32(body, static_cast<uint32_t>(loop));  // cue point
        put32(body, 0);                            // type
        // Unsigned, so any start or end wraps harmlessly.
        put32(body, static_cast<uint32_t>(start) + fields.loopStep * static_cast<uint32_t>(loop));
        // With end 200 and a step of 10, loop 2 ends at 220; its start moves by the same 20, so
        // the loops keep their length.
        put32(body, static_cast<uint32_t>(end) + fields.loopStep * static_cast<uint32_t>(loop));
        put32(body, 0);
        put32(body, 0);
    }
    return chunk("smpl", body);
}

RiffBuilder& RiffBuilder::raw(const std::vector<uint8_t>& bytes) {
    chunks_.insert(chunks_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> RiffBuilder::bytes(const std::string& form) const {
    std::vector<uint8_t> out;
    putId(out, "RIFF");
    // Counts the form identifier and the chunks, but not "RIFF" and this field: a builder without
    // chunks declares 4.
    put32(out, static_cast<uint32_t>(4 + chunks_.size()));
    putId(out, form);
    out.insert(out.end(), chunks_.begin(), chunks_.end());
    return out;
}

bool RiffBuilder::write(const std::string& path, const std::string& form) const {
    return writeBytes(path, bytes(form));
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state, so the write does nothing and this
    // answers false.
    return static_cast<bool>(file);
}

namespace {

// The test program's own folder in the temporary directory, removed when the program ends
// (by the program that made it, not by a child it forked).
struct TemporaryFolder {
    TemporaryFolder()
        : owner(processId()),
          path(std::filesystem::temp_directory_path() / ("modules-test-" + std::to_string(owner))) {
    }
    ~TemporaryFolder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        if (processId() == owner) std::filesystem::remove_all(path, ignored);
    }
    // Must stay declared before path: members are initialised in this order, and path is built
    // from owner.
    const int owner;
    const std::filesystem::path path;
};

}  // namespace

std::string temporaryPath(const std::string& name) {
    static const TemporaryFolder folder;
    // Repeated on each call, which does nothing while the folder exists and restores it if a test
    // has removed it.
    std::filesystem::create_directories(folder.path);
    return (folder.path / name).string();
}

}  // namespace audio_modules

/*
 * Puts into words why a file cannot be played or opened; an empty string means no objection was
 * found. whyUnreadable picks the checks for the reader, and whyUnplayable runs the full set for
 * WAVE: the kind of path first, then whether it exists, then a trial opening with WaveFile. When
 * that opening is refused, the file is read a second time, by describe or readChunks, to find a
 * reason the verdict alone does not give. The kind of path must be checked before anything is
 * opened, since opening a pipe can block.
 */
#include "PlayableFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "System.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

// What libsndfile makes of the file, for words the WAVE reader's verdict lacks.
struct Described {
    // True when libsndfile could open the file; container may still be empty if the format's name
    // was not found.
    bool known = false;
    int format = 0;
    std::string container;
};

Described describe(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Described described;
    if (file == nullptr) return described;
    sf_close(file);
    described.known = true;
    described.format = info.format;
    SF_FORMAT_INFO format{};
    // The mask drops the sample encoding and byte order, leaving the container type, which is what
    // the lookup below expects.
    format.format = info.format & SF_FORMAT_TYPEMASK;
    // This query is about the library, not an open file, so it takes a null handle; 0 means
    // success.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0) {
        described.container = format.name;
    }
    return described;
}

// What the file's chunks say, read on their own: the WAVE reader's verdict names the first
// thing it refused, not why.
struct WaveChunks {
    bool format = false;       // a "fmt " chunk was met
    bool formatWhole = false;  // with the 16 bytes of its common fields
    bool dataFirst = false;    // a "data" chunk came before it
    bool data = false;
    // The size the chunk header claims, not a count of the bytes present.
    int64_t dataBytes = 0;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint16_t subTag = 0;  // of WAVE_FORMAT_EXTENSIBLE, the sub-format's first two bytes
};

uint32_t littleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    // Goes from the last byte down, so the first byte ends up lowest: 34 12 gives 0x1234. A count
    // above 4 would push the high bytes out.
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Walks the chunk list until both "fmt " and "data" are met or a read fails. What was not found
// keeps its default, so the result can be used for a broken file as well.
WaveChunks readChunks(const std::string& path) {
    WaveChunks chunks;
    std::ifstream file(os::filePath(path), std::ios::binary);
    unsigned char header[12];
    // The 12 bytes are the RIFF id, the size and the WAVE id; they are skipped unchecked.
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return chunks;
    unsigned char chunk[8];
    while (!(chunks.format && chunks.data) &&
           file.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const std::string id(reinterpret_cast<const char*>(chunk), 4);
        const uint32_t size = littleEndian(chunk + 4, 4);
        if (id == "fmt ") {
            chunks.format = true;
            // Taken at the moment "fmt " turns up, so it stays false in a file that has "data" but
            // no "fmt " at all.
            chunks.dataFirst = chunks.data;
            // 26 bytes reach just past the first two bytes of the extensible sub-format, at offset
            // 24. The zeros stand in for fields a shorter chunk lacks: a 16-byte chunk gives
            // subTag 0.
            unsigned char body[26] = {};
            file.read(reinterpret_cast<char*>(body), std::min<uint32_t>(size, sizeof body));
            // Both tests are needed: the chunk may declare fewer than 16 bytes, or declare enough
            // while the file ends early.
            chunks.formatWhole = size >= 16 && file.gcount() >= 16;
            chunks.tag = static_cast<uint16_t>(littleEndian(body, 2));
            chunks.channels = static_cast<uint16_t>(littleEndian(body + 2, 2));
            chunks.rate = littleEndian(body + 4, 4);
            chunks.blockAlign = static_cast<uint16_t>(littleEndian(body + 12, 2));
            chunks.bits = static_cast<uint16_t>(littleEndian(body + 14, 2));
            chunks.subTag = static_cast<uint16_t>(littleEndian(body + 24, 2));
            if (!chunks.formatWhole) return chunks;
            // A chunk that declares 40 bytes in a file with 20 left makes the read fail, though
            // its common fields are whole. Without the reset the seek would do nothing.
            file.clear();
            // Skips what was not read of the chunk, plus the pad byte that follows an odd size: 40
            // bytes leave 14 to skip, 18 leave none.
            file.seekg(
                static_cast<std::streamoff>(size + (size & 1) - std::min<uint32_t>(size, 26)),
                std::ios::cur);
        } else {
            if (id == "data") {
                chunks.data = true;
                chunks.dataBytes = size;
            }
            // A size that leads past the end does no harm here: the next header read fails and
            // ends the loop.
            file.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
        }
    }
    return chunks;
}

constexpr uint16_t PcmTag = 1;
constexpr uint16_t FloatTag = 3;
constexpr uint16_t ExtensibleTag = 0xFFFE;

const char* encodingName(uint16_t tag) {
    switch (tag) {
        case 2:
            return "Microsoft ADPCM";
        case 6:
            return "A-law";
        case 7:
            return "mu-law";
        case 0x11:
            return "IMA ADPCM";
        case 0x31:
            return "GSM 6.10";
        case 0x50:
            return "MPEG";
        case 0x55:
            return "MPEG layer 3 (MP3)";
    }
    // Null sends formatWords to print the tag as a number instead.
    return nullptr;
}

// Why the format chunk was refused: the encoding, the channels, or a field that cannot be.
std::string formatWords(const WaveChunks& chunks) {
    const std::string wanted = ": the player reads 16- and 24-bit PCM";
    if (!chunks.formatWhole) {
        return "a WAVE file cut short inside its \"fmt \" chunk";
    }
    // An extensible chunk keeps its real encoding in the sub-format, so the tests below see that
    // one: 0xFFFE with sub-format 3 is reported as float.
    const uint16_t tag = chunks.tag == ExtensibleTag ? chunks.subTag : chunks.tag;
    const std::string bits = std::to_string(chunks.bits) + "-bit ";
    // The tests run from encoding to channels to rate, and the first that applies gives the
    // reason. 8 bits of PCM gives "8-bit PCM: the player reads 16- and 24-bit PCM".
    if (tag == PcmTag && chunks.bits != 16 && chunks.bits != 24) return bits + "PCM" + wanted;
    if (tag == FloatTag) return bits + "float" + wanted;
    if (tag != PcmTag) {
        if (const char* name = encodingName(tag)) return std::string(name) + " encoding" + wanted;
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", tag);
        return std::string("an encoding of format tag ") + code + " it does not know" + wanted;
    }
    if (chunks.channels != 1 && chunks.channels != 2) {
        return std::to_string(chunks.channels) + " channels: the player reads mono and stereo";
    }
    if (chunks.rate == 0) return "a sample rate of 0 Hz in its \"fmt \" chunk";
    // Reached by elimination: 16- or 24-bit PCM, one or two channels and a rate above 0. The valid
    // bits themselves are not read by readChunks, so this reason is inferred from the refusal.
    if (chunks.tag == ExtensibleTag) {
        return "PCM whose valid bits differ from its sample size" + wanted + " with all bits valid";
    }
    return "a block size of " + std::to_string(chunks.blockAlign) +
           " bytes in its \"fmt \" chunk, too small for its samples";
}

// Why the reader found no "fmt " chunk before a "data" chunk with frames in it.
std::string chunkWords(const WaveChunks& chunks) {
    // Asked first, and just for a "data" chunk after the format, so that an empty chunk is not
    // reported as a problem of order.
    if (chunks.data && chunks.dataBytes == 0 && !chunks.dataFirst && chunks.format) {
        return "it holds no audio frames (its \"data\" chunk is empty)";
    }
    if (chunks.dataFirst) {
        return "a WAVE file whose \"data\" chunk comes before its \"fmt \" chunk: the player "
               "reads the format first";
    }
    if (!chunks.format) return "a WAVE file without its \"fmt \" chunk";
    if (!chunks.data) return "a WAVE file without a \"data\" chunk: it holds no audio";
    // Both chunks were found in order and with a size above 0, so readChunks got further than the
    // player's reader did.
    return "a WAVE file whose chunk list the player cannot follow to its \"data\" chunk";
}

}  // namespace

std::string whyNoRegularFile(const std::string& path, FileReader reader) {
    namespace fs = std::filesystem;
    const bool wave = reader == FileReader::Wave;
    const std::string file = wave ? "a WAVE file" : "a file";
    const std::string instead = ", not a regular file: give the path of " + file;
    const std::string stream =
        wave ? ", not a regular file: the player reads its file at any position, not as a "
               "stream; write the stream to a WAVE file and give that"
             : ", not a regular file: the module opens a file, not a stream; write the stream "
               "to a file and give that";
    // Judged by the name alone, before the file system is asked about the path.
    if (os::isPipeName(path)) return "a named pipe" + stream;
    std::error_code error;
    // Links are followed, so a link to a directory counts as a directory. The error_code form does
    // not throw; a failed query gives none or not_found and returns empty, leaving the reason to
    // the caller's later checks.
    switch (fs::status(os::filePath(path), error).type()) {
        case fs::file_type::none:
        case fs::file_type::not_found:
        case fs::file_type::regular:
            return "";
        case fs::file_type::fifo:
            return "a pipe (FIFO)" + stream;
        case fs::file_type::directory:
            return "a directory" + instead + " in it";
        case fs::file_type::character:
            return "a character device" + instead;
        case fs::file_type::block:
            return "a block device" + instead;
        case fs::file_type::socket:
            return "a socket" + instead;
        default:
            return "not a regular file: give the path of " + file;
    }
}

std::string whyUnplayable(const std::string& path) {
    if (const std::string why = whyNoRegularFile(path); !why.empty()) return why;
    std::error_code error;
    // Needed because whyNoRegularFile also returns empty when nothing is there.
    if (!std::filesystem::exists(os::filePath(path), error)) return "no such file";
    WaveFile wave;
    switch (wave.openFile(path.c_str())) {
        case WaveOpenResult::Ok:
            return wave.countFrames() > 0 ? "" : "it holds no audio frames";
        case WaveOpenResult::CannotOpen:
            return "it cannot be opened (permissions?)";
        case WaveOpenResult::NotRiffWave: {
            // Asks libsndfile what the file is, so that the user hears the container's name when
            // there is one.
            const Described described = describe(path);
            return described.known && !described.container.empty()
                       ? "a " + described.container +
                             " file, not a WAVE file: the player reads WAVE"
                       : "not a WAVE file: the player reads WAVE";
        }
        case WaveOpenResult::UnsupportedFormat:
            return formatWords(readChunks(path));
        case WaveOpenResult::MissingChunk:
            return chunkWords(readChunks(path));
        case WaveOpenResult::ReadError:
            return "a WAVE file cut short inside its chunk list";
    }
    // Each case above returns, so this answers for a result that none of them lists.
    return "refused by the WAVE reader";
}

std::string whyUnreadable(const std::string& path, FileReader reader) {
    switch (reader) {
        case FileReader::Wave:
            return whyUnplayable(path);
        case FileReader::AnyFile:
        case FileReader::None:
            break;
    }
    // The reader is passed on so that the advice asks for a file, not for a WAVE file.
    if (const std::string why = whyNoRegularFile(path, reader); !why.empty()) return why;
    std::error_code error;
    return std::filesystem::exists(os::filePath(path), error) ? "" : "no such file";
}

}  // namespace audio_modules

#include "WaveFile.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace audio_modules {

namespace {

// A chunk identifier as the little-endian word its four characters make.
constexpr uint32_t fourCc(const char (&id)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

constexpr uint32_t RiffId = fourCc("RIFF");
constexpr uint32_t WaveId = fourCc("WAVE");
constexpr uint32_t FormatId = fourCc("fmt ");
constexpr uint32_t DataId = fourCc("data");
constexpr uint32_t SamplerId = fourCc("smpl");

constexpr int32_t FirstChunk = 12;  // after "RIFF", its size and "WAVE"
constexpr int32_t ChunkHeaderBytes = 8;

// Fields of the "fmt " block, by byte offset.
constexpr int FormatTagAt = 0, ChannelsAt = 2, SamplesPerSecondAt = 4, BlockAlignAt = 12,
              BitsPerSampleAt = 14, ValidBitsAt = 18, SubFormatAt = 24;
constexpr uint16_t PcmTag = 1, ExtensibleTag = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM as stored in the file.
constexpr uint8_t PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Fields of the "smpl" block, by byte offset: the loop count, then the first loop record.
constexpr int LoopCountAt = 28, LoopStartAt = 44, LoopEndAt = 48;

// Full scale is 1/32766 and 1/8388606, as the files this reader was made for expect: bit
// patterns 0x38000200 and 0x34000002, not the powers of two.
constexpr float Scale16 = 0x1.0004p-15f;
constexpr float Scale24 = 0x1.000004p-23f;

uint16_t le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(le16(bytes)) | static_cast<uint32_t>(le16(bytes + 2)) << 16;
}

int32_t sample16(const uint8_t* bytes) { return static_cast<int16_t>(le16(bytes)); }

int32_t sample24(const uint8_t* bytes) {
    const uint32_t value = bytes[0] | bytes[1] << 8 | static_cast<uint32_t>(bytes[2]) << 16;
    return static_cast<int32_t>(value ^ 0x800000u) - 0x800000;
}

// Four or eight frames at a time with SSE2, for frames of no more bytes than their samples;
// each answers how many frames it decoded, and the scalar loops do the rest. Whole numbers
// of 24 bits or fewer convert exactly, and each product is the one rounding the scalar loops
// make, so the samples come out the same to the bit.
int32_t stereo16(const uint8_t* bytes, float* left, float* right, int32_t frames) {
    const __m128 scale = _mm_set1_ps(Scale16);
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        // A frame is one little-endian word: left in its low half, right in its high half.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * i));
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        const __m128i r = _mm_srai_epi32(v, 16);
        _mm_storeu_ps(left + i, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
        _mm_storeu_ps(right + i, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
    }
    return i;
}

int32_t mono16(const uint8_t* bytes, float* left, float* right, int32_t frames) {
    const __m128 scale = _mm_set1_ps(Scale16);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
        // Each sample doubled into a word; shifting it down keeps one copy, sign extended.
        const __m128 low =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale);
        const __m128 high =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), scale);
        _mm_storeu_ps(left + i, low);
        _mm_storeu_ps(left + i + 4, high);
        _mm_storeu_ps(right + i, low);
        _mm_storeu_ps(right + i + 4, high);
    }
    return i;
}

// The 24-bit sample at bytes, read as a word whose fourth byte belongs to what follows.
int32_t wide24(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return static_cast<int32_t>(word << 8) >> 8;
}

// Four samples `step` bytes apart, converted and scaled.
__m128 four24(const uint8_t* bytes, int32_t step) {
    const __m128i v = _mm_set_epi32(wide24(bytes + 3 * step), wide24(bytes + 2 * step),
                                    wide24(bytes + step), wide24(bytes));
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(Scale24));
}

// Each group reads one byte past its last sample, so a frame must follow the group.
int32_t stereo24(const uint8_t* bytes, float* left, float* right, int32_t frames) {
    int32_t i = 0;
    for (; i + 4 < frames; i += 4) {
        _mm_storeu_ps(left + i, four24(bytes + 6 * i, 6));
        _mm_storeu_ps(right + i, four24(bytes + 6 * i + 3, 6));
    }
    return i;
}

int32_t mono24(const uint8_t* bytes, float* left, float* right, int32_t frames) {
    int32_t i = 0;
    for (; i + 4 < frames; i += 4) {
        const __m128 v = four24(bytes + 3 * i, 3);
        _mm_storeu_ps(left + i, v);
        _mm_storeu_ps(right + i, v);
    }
    return i;
}

// Whether a file offset fits a 32-bit position. Offsets are computed wide, and one that does
// not fit ends a walk over the chunks, so that a forged size cannot wrap around to a wrong place.
bool addressable(int64_t offset) { return offset >= 0 && offset <= INT32_MAX; }

int64_t afterBody(int64_t bodyStart, int32_t size) { return bodyStart + size + (size & 1); }

}  // namespace

WaveFile::WaveFile() = default;

WaveFile::~WaveFile() = default;

uint32_t WaveFile::samplesPerSecond() const { return le32(formatBlock_ + SamplesPerSecondAt); }
int32_t WaveFile::loopStart() const {
    return static_cast<int32_t>(le32(samplerBlock_ + LoopStartAt));
}
int32_t WaveFile::loopEnd() const { return static_cast<int32_t>(le32(samplerBlock_ + LoopEndAt)); }
uint16_t WaveFile::channels() const { return le16(formatBlock_ + ChannelsAt); }
uint16_t WaveFile::bitsPerSample() const { return le16(formatBlock_ + BitsPerSampleAt); }
uint16_t WaveFile::blockAlign() const { return le16(formatBlock_ + BlockAlignAt); }

WaveOpenResult WaveFile::openFile(const char* path) {
    if (!file_.open(path)) return WaveOpenResult::CannotOpen;
    return open(file_);
}

WaveOpenResult WaveFile::open(ByteSource& source) {
    source_ = &source;
    if (source_->read(riffHeader_, FirstChunk) != FirstChunk || le32(riffHeader_) != RiffId ||
        le32(riffHeader_ + 8) != WaveId) {
        return WaveOpenResult::NotRiffWave;
    }
    const WaveOpenResult result = walkChunks();
    moved(source_->seek(dataStart_), dataStart_);
    if (result != WaveOpenResult::Ok) decoder_ = nullptr;
    return result;
}

WaveOpenResult WaveFile::walkChunks() {
    int64_t position = FirstChunk;
    for (;;) {
        if (formatHeader_.id != 0 && dataHeader_.id != 0 && samplerHeader_.id != 0) {
            return WaveOpenResult::Ok;
        }
        ChunkHeader header;
        bool failed = false;
        if (!readChunkHeader(header, failed)) {
            return failed ? WaveOpenResult::ReadError : endOfChunks();
        }
        if (static_cast<int32_t>(header.id) <= 0 || header.size <= 0) return endOfChunks();
        const int64_t bodyStart = position + ChunkHeaderBytes;
        const int64_t next = afterBody(bodyStart, header.size);
        if (!addressable(bodyStart)) return endOfChunks();

        if (header.id == FormatId) {
            formatHeader_ = header;
            source_->read(formatBlock_, sizeof formatBlock_);
            if (!acceptFormat()) return WaveOpenResult::UnsupportedFormat;
        } else if (header.id == DataId) {
            if (formatHeader_.id == 0) return WaveOpenResult::MissingChunk;
            dataHeader_ = header;
            dataSize_ = header.size;
            dataStart_ = static_cast<int32_t>(bodyStart);
            dataEnd_ = bodyStart + dataSize_;
        } else if (header.id == SamplerId) {
            samplerHeader_ = header;
            source_->read(samplerBlock_, sizeof samplerBlock_);
            if (static_cast<int32_t>(le32(samplerBlock_ + LoopCountAt)) < 1) {
                std::memset(samplerBlock_ + LoopStartAt, 0, 4);
                std::memset(samplerBlock_ + LoopEndAt, 0, 4);
            }
            if (formatHeader_.id != 0 && dataHeader_.id != 0) return WaveOpenResult::Ok;
        }
        if (!addressable(next) || !source_->seek(static_cast<int32_t>(next))) return endOfChunks();
        position = next;
    }
}

WaveOpenResult WaveFile::endOfChunks() const {
    return formatHeader_.id != 0 && dataHeader_.id != 0 ? WaveOpenResult::Ok
                                                        : WaveOpenResult::MissingChunk;
}

bool WaveFile::acceptFormat() {
    const uint16_t tag = le16(formatBlock_ + FormatTagAt);
    const bool extensiblePcm =
        tag == ExtensibleTag &&
        std::memcmp(formatBlock_ + SubFormatAt, PcmSubFormat, sizeof PcmSubFormat) == 0 &&
        le16(formatBlock_ + ValidBitsAt) == bitsPerSample();
    if (tag != PcmTag && !extensiblePcm) return false;
    if (channels() != 1 && channels() != 2) return false;
    int32_t sampleBytes = 0;
    if (bitsPerSample() == 16) {
        decoder_ = &WaveFile::decode16;
        sampleBytes = 2;
    } else if (bitsPerSample() == 24) {
        decoder_ = &WaveFile::decode24;
        sampleBytes = 3;
    } else {
        return false;
    }
    // A frame too small for its samples would make the decoders read past it; one at rate 0
    // would give the player no time base.
    return blockAlign() >= channels() * sampleBytes && samplesPerSecond() != 0;
}

// Reads the 8-byte header at the current position. False when no whole header was read:
// `failed` tells a failed read from the end of the file.
bool WaveFile::readChunkHeader(ChunkHeader& header, bool& failed) {
    uint8_t bytes[ChunkHeaderBytes];
    const int32_t count = source_->read(bytes, sizeof bytes);
    failed = count < 0;
    if (count != ChunkHeaderBytes) return false;
    header.id = le32(bytes);
    header.size = static_cast<int32_t>(le32(bytes + 4));
    return true;
}

int32_t WaveFile::countFrames() {
    const int32_t saved = source_->position();
    const bool found = findDataSize();
    moved(source_->seek(saved), saved);
    if (!found || blockAlign() == 0) return 0;
    return dataSize_ / blockAlign();
}

// Walks the chunks again for the data chunk's size as the file holds it now: another program
// may be writing the file.
bool WaveFile::findDataSize() {
    int64_t position = FirstChunk;
    if (!source_->seek(FirstChunk)) return false;
    for (;;) {
        ChunkHeader header;
        bool failed = false;
        if (!readChunkHeader(header, failed) || header.size < 0) return false;
        if (header.id == DataId) {
            dataSize_ = header.size;
            dataEnd_ = static_cast<int64_t>(dataStart_) + dataSize_;
            return true;
        }
        position = afterBody(position + ChunkHeaderBytes, header.size);
        if (!addressable(position) || !source_->seek(static_cast<int32_t>(position))) return false;
    }
}

void WaveFile::seekFrame(int32_t frame) {
    const int64_t offset = dataStart_ + static_cast<int64_t>(frame) * blockAlign();
    // An offset no 32-bit position holds lies outside the data: go to its end, where the next
    // read finds nothing.
    const int64_t target = addressable(offset) ? offset : std::min<int64_t>(dataEnd_, INT32_MAX);
    // Where the source already stands, a seek changes nothing that a read gives.
    if (position_ == target) return;
    moved(source_->seek(static_cast<int32_t>(target)), target);
}

void WaveFile::moved(bool succeeded, int64_t offset) { position_ = succeeded ? offset : -1; }

int32_t WaveFile::readFrames(float* left, float* right, int32_t frames) {
    if (decoder_ == nullptr) return 0;
    // Requests beyond the buffer are served in pieces of whole frames, each one read of the
    // file. No blockAlign exceeds the buffer, so a piece holds at least one frame.
    const int32_t framesPerRead = std::min(MaxFramesPerRead, ReadBufferBytes / blockAlign());
    int32_t done = 0;
    while (done < frames) {
        const int32_t piece = std::min(frames - done, framesPerRead);
        const int32_t count = readBlock(left + done, right + done, piece);
        done += count;
        if (count < piece) break;
    }
    return done;
}

int32_t WaveFile::readBlock(float* left, float* right, int32_t frames) {
    const int32_t count = source_->read(readBuffer_, frames * blockAlign());
    if (count < 0) position_ = -1;
    if (count <= 0) return 0;
    // Where the read ended, without asking the system when the reader knows where it began.
    const int64_t end = position_ >= 0 ? position_ + count : source_->position();
    position_ = end >= 0 && end <= INT32_MAX ? end : -1;
    if (position_ < 0) return 0;
    // Bytes at or past the end of the data belong to other chunks, or to nothing.
    const int64_t pastData = std::max<int64_t>(0, end - dataEnd_);
    const int32_t validBytes = static_cast<int32_t>(std::max<int64_t>(0, count - pastData));
    return (this->*decoder_)(left, right, validBytes);
}

// Both decoders take the frames' first samples every blockAlign bytes; only whole frames of
// the bytes read are decoded, so at most the frames asked for are written.
int32_t WaveFile::decode16(float* left, float* right, int32_t validBytes) const {
    const int32_t stride = blockAlign();
    const int32_t frames = validBytes / stride;
    const uint8_t* frame = readBuffer_;
    int32_t i = 0;
    if (channels() == 2) {
        if (stride == 4) i = stereo16(frame, left, right, frames);
        for (frame += i * stride; i < frames; ++i, frame += stride) {
            left[i] = static_cast<float>(sample16(frame)) * Scale16;
            right[i] = static_cast<float>(sample16(frame + 2)) * Scale16;
        }
    } else {
        if (stride == 2) i = mono16(frame, left, right, frames);
        for (frame += i * stride; i < frames; ++i, frame += stride) {
            left[i] = right[i] = static_cast<float>(sample16(frame)) * Scale16;
        }
    }
    return frames;
}

int32_t WaveFile::decode24(float* left, float* right, int32_t validBytes) const {
    const int32_t stride = blockAlign();
    const int32_t frames = validBytes / stride;
    const uint8_t* frame = readBuffer_;
    int32_t i = 0;
    if (channels() == 2) {
        if (stride == 6) i = stereo24(frame, left, right, frames);
        for (frame += i * stride; i < frames; ++i, frame += stride) {
            left[i] = static_cast<float>(sample24(frame)) * Scale24;
            right[i] = static_cast<float>(sample24(frame + 3)) * Scale24;
        }
    } else {
        if (stride == 3) i = mono24(frame, left, right, frames);
        for (frame += i * stride; i < frames; ++i, frame += stride) {
            left[i] = right[i] = static_cast<float>(sample24(frame)) * Scale24;
        }
    }
    return frames;
}

}  // namespace audio_modules

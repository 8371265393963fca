#pragma once

#include <cstdint>

#include "File.h"

namespace audio_modules {

// Result of WaveFile::openFile.
enum class WaveOpenResult : int32_t {
    Ok = 0,                 // format accepted and data chunk found
    CannotOpen = 1,         // the operating system did not open the file
    NotRiffWave = 2,        // the first 12 bytes are not "RIFF" ... "WAVE"
    UnsupportedFormat = 3,  // the "fmt " chunk was refused
    MissingChunk = 4,       // no "fmt " and "data", or "data" before "fmt "
    ReadError = 5,          // a chunk header could not be read
};

// Reader of one RIFF/WAVE file of 16-bit or 24-bit integer PCM, mono or stereo: finds the
// format, data and sampler chunks, and decodes blocks of frames from any frame position to
// one float block per channel. Holds the file open until it is destroyed.
class WaveFile {
public:
    // The largest request readFrames serves with one read when frames are no wider than
    // their samples; wider frames take as many reads as the read buffer needs.
    static constexpr int32_t MaxFramesPerRead = 1024;
    // The read buffer's size: one whole frame of the widest blockAlign a file can claim, and
    // MaxFramesPerRead frames of any accepted format's own width (6 bytes at most).
    static constexpr int32_t ReadBufferBytes = 65535;

    WaveFile();
    virtual ~WaveFile();
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Opens the file at a zero-terminated path. Called once on a new reader.
    WaveOpenResult openFile(const char* path);
    // Reads the file from a source the caller keeps alive as long as the reader; called once
    // on a new reader instead of openFile.
    WaveOpenResult open(ByteSource& source);
    // Whole frames in the data chunk, its size read again from the file now.
    int32_t countFrames();
    // Positions the next read at a frame of the data; not validated.
    void seekFrame(int32_t frame);
    // Decodes up to `frames` frames into left and right (a mono file fills both alike);
    // returns how many were decoded, 0 at or past the end of the data or on a read error.
    int32_t readFrames(float* left, float* right, int32_t frames);

    // From the "fmt " and "smpl" chunks as read; loop points are 0 without a loop.
    uint32_t samplesPerSecond() const;
    int32_t loopStart() const;
    int32_t loopEnd() const;
    uint16_t channels() const;
    uint16_t bitsPerSample() const;
    uint16_t blockAlign() const;

private:
    struct ChunkHeader {
        uint32_t id = 0;  // 0 until the chunk is met
        int32_t size = 0;
    };
    using Decoder = int32_t (WaveFile::*)(float* left, float* right, int32_t validBytes) const;

    WaveOpenResult walkChunks();
    WaveOpenResult endOfChunks() const;
    bool acceptFormat();
    bool readChunkHeader(ChunkHeader& header, bool& failed);
    bool findDataSize();
    // Records where a seek to offset left the file: there, or not known when it failed.
    void moved(bool succeeded, int64_t offset);
    int32_t readBlock(float* left, float* right, int32_t frames);
    int32_t decode16(float* left, float* right, int32_t validBytes) const;
    int32_t decode24(float* left, float* right, int32_t validBytes) const;

    File file_;                    // opened by openFile
    ByteSource* source_ = &file_;  // what every read goes through
    uint8_t riffHeader_[12] = {};
    ChunkHeader formatHeader_;
    uint8_t formatBlock_[40] = {};
    ChunkHeader samplerHeader_;
    uint8_t samplerBlock_[64] = {};
    ChunkHeader dataHeader_;
    int32_t dataSize_ = 0;
    // Offsets of the data body; the end may lie past what 32 bits address when the size is
    // forged, and past the end of the file when the file is short.
    int32_t dataStart_ = 0;
    int64_t dataEnd_ = 0;
    // Chosen by the format, and none unless the file opened Ok: then no frame is read.
    Decoder decoder_ = nullptr;
    // The file's position as the reader's seeks and frame reads left it; -1 when not known.
    int64_t position_ = -1;
    // Fixed, whatever the file claims: a reader's memory does not depend on its file.
    uint8_t readBuffer_[ReadBufferBytes];
};

}  // namespace audio_modules

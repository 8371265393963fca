#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DitherNoise.h"
#include "OutputFile.h"

typedef struct sf_private_tag SNDFILE;  // libsndfile's handle, declared as its header does

namespace audio_modules {

// Interleaved audio in stream values (1.0 is 10 volts and full scale).
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;

    int64_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

enum class SampleFormat { Pcm16, Pcm24, Float };

// Interleaved frames, read in order.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual int channels() const = 0;
    // Reads up to `frames` frames into `samples`; fewer only at the end. Throws Failure.
    virtual int64_t read(float* samples, int64_t frames) = 0;
};

// Where rendered frames go: `start` once, then `write` block after block.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void start(int rate, int channels) = 0;
    virtual void write(const float* samples, int64_t frames) = 0;
};

// Frames held in memory, read from the first.
class MemoryFrameSource : public AudioSource {
public:
    explicit MemoryFrameSource(const Audio& audio) : audio_(audio) {}
    int channels() const override { return audio_.channels; }
    int64_t read(float* samples, int64_t frames) override;

private:
    const Audio& audio_;
    int64_t position_ = 0;
};

// Frames kept in memory as they are written.
class MemoryFrameSink : public AudioSink {
public:
    void start(int rate, int channels) override;
    void write(const float* samples, int64_t frames) override;
    const Audio& audio() const { return audio_; }

private:
    Audio audio_;
};

// libsndfile makes a system call per read or write call, so the files go through a buffer of
// this many frames whatever the block size: a whole number of pages of any frame size.
constexpr int64_t AudioFileBufferFrames = 65536;

// Such a buffer, left as allocated: a short file touches, and so maps, only the pages it uses.
template <typename T>
using FileBuffer = std::unique_ptr<T[]>;

// 16- and 24-bit little-endian PCM in a WAV, RF64 or raw file: its samples are packed and
// unpacked here with libsndfile's own scaling (on writing x · 32767 or x · 8388607 rounded to
// the nearest, on reading v / 32768 or v / 8388608), so that the file holds what libsndfile
// would write, and its bytes go to libsndfile raw, in writes of whole pages.
enum class PackedPcm { None, Pcm16, Pcm24 };

// Any format libsndfile reads, or with the path "-" a stream on standard input (a WAV file of
// unknown length, read to its end). Throws Failure naming the file.
class AudioFileReader : public AudioSource {
public:
    explicit AudioFileReader(const std::string& path);
    ~AudioFileReader() override;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int rate() const { return rate_; }
    int channels() const override { return channels_; }
    // -1 for a stream, whose length is known only at its end.
    int64_t frames() const { return frames_; }
    // The format an output written from this file keeps its precision in.
    SampleFormat depth() const { return depth_; }
    int64_t read(float* samples, int64_t frames) override;
    // When the file ends before the length its header counts (a copy cut short), that in
    // words, naming the file; else empty. What the file holds is read, no more.
    const std::string& shortfall() const { return shortfall_; }

private:
    int64_t readBuffer(int64_t frames);  // into the buffer, bytes when packed; fewer at the end
    void findShortfall();

    std::string shortfall_;

    std::string path_;
    SNDFILE* file_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    SampleFormat depth_ = SampleFormat::Pcm24;
    bool ended_ = false;
    int64_t position_ = 0;  // of the file, past the buffer's frames
    PackedPcm packed_ = PackedPcm::None;
    FileBuffer<uint8_t> bytes_;  // the buffer when packed: frames as the file holds them
    FileBuffer<float> buffer_;   // else
    int64_t buffered_ = 0;       // frames in the buffer
    int64_t taken_ = 0;          // of them, already read
};

// What an output holds: the sample format, unless the container decides it (a lossy one).
struct OutputFormat {
    SampleFormat depth = SampleFormat::Pcm24;
    bool depthChosen = false;  // given by the user: a container that cannot hold it is refused
    bool dither = true;        // TPDF dither when writing 16-bit samples
};

// An audio file in the format its extension names, written through libsndfile: ".wav" as
// RF64 once it outgrows 4 GiB, ".flac", ".aiff" and the others libsndfile writes; the path
// "-" is a WAV stream of unknown length on standard output. Samples beyond full scale are
// clipped in the integer formats. A file is written to a temporary file that `close` renames
// over the target, so a render that fails or is interrupted leaves the target as it was. The
// constructor throws UsageError for a format that cannot be written; the rest Failure.
class AudioFileWriter : public AudioSink {
public:
    AudioFileWriter(const std::string& path, const OutputFormat& format);
    ~AudioFileWriter() override;
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // "FLAC, 24-bit", for the summary.
    const std::string& description() const { return description_; }
    // Whether samples beyond full scale are clipped: in the integer encodings.
    bool clips() const { return clips_; }
    void start(int rate, int channels) override;
    void write(const float* samples, int64_t frames) override;
    void close();

private:
    void flush();

    std::string path_;
    int format_ = 0;                       // libsndfile's major format and subtype
    bool growsIntoRf64_ = false;           // a ".wav" file, written as RF64 only past 4 GiB
    std::unique_ptr<DitherNoise> dither_;  // for 16-bit samples, unless turned off
    bool clips_ = false;
    std::string description_;
    std::unique_ptr<TemporaryOutput> temporary_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    PackedPcm packed_ = PackedPcm::None;
    FileBuffer<uint8_t> bytes_;  // the buffer's frames as the file holds them, when packed
    FileBuffer<float> buffer_;
    int64_t buffered_ = 0;  // frames in the buffer
    int64_t flushAt_ = 0;   // frames: the first flush ends where the file's pages do
};

// The whole of `audio` as a file. Throws Failure.
void writeAudioFile(const std::string& path, const Audio& audio, SampleFormat format);

// "16", "24" or "float"; throws UsageError.
SampleFormat parseSampleFormat(const std::string& text);
const char* sampleFormatName(SampleFormat format);

}  // namespace audio_modules

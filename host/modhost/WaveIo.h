#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OutputFile.h"

typedef struct sf_private_tag SNDFILE;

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

class MemorySource : public AudioSource {
public:
    explicit MemorySource(const Audio& audio) : audio_(audio) {}
    int channels() const override { return audio_.channels; }
    int64_t read(float* samples, int64_t frames) override;

private:
    const Audio& audio_;
    int64_t position_ = 0;
};

class MemorySink : public AudioSink {
public:
    void start(int rate, int channels) override;
    void write(const float* samples, int64_t frames) override;
    const Audio& audio() const { return audio_; }

private:
    Audio audio_;
};

// libsndfile makes a system call per read or write call, so the files go through a buffer of
// this many frames whatever the block size.
constexpr int64_t WaveBufferFrames = 4096;

// Any format libsndfile reads; throws Failure naming the file.
class WaveReader : public AudioSource {
public:
    explicit WaveReader(const std::string& path);
    ~WaveReader() override;
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    int rate() const { return rate_; }
    int channels() const override { return channels_; }
    int64_t frames() const { return frames_; }
    int64_t read(float* samples, int64_t frames) override;

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    int64_t position_ = 0;  // of the file, past the buffer's frames
    std::vector<float> buffer_;
    int64_t buffered_ = 0;  // frames in the buffer
    int64_t taken_ = 0;     // of them, already read
};

// A WAV file; samples beyond full scale are clipped in the PCM formats. It is written to a
// temporary file that `close` renames over the target, so a render that fails or is
// interrupted leaves the target as it was. Throws Failure.
class WaveWriter : public AudioSink {
public:
    WaveWriter(const std::string& path, SampleFormat format);
    ~WaveWriter() override;
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    void start(int rate, int channels) override;
    void write(const float* samples, int64_t frames) override;
    void close();

private:
    void flush();

    std::string path_;
    SampleFormat format_;
    std::unique_ptr<TemporaryOutput> temporary_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    std::vector<float> buffer_;
    int64_t buffered_ = 0;  // frames in the buffer
};

// The whole of `audio` as a WAV file. Throws Failure.
void writeWave(const std::string& path, const Audio& audio, SampleFormat format);

// "16", "24" or "float"; throws UsageError.
SampleFormat parseSampleFormat(const std::string& text);
const char* sampleFormatName(SampleFormat format);

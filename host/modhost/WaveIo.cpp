/*
 * Moves interleaved float frames between memory or sound files and code that works in blocks of
 * its own size. Reading tops up a buffer when it runs empty and copies out of it; writing fills a
 * buffer and passes it to libsndfile when full. A writer needs `start`, then `write`, then
 * `close`, since the last partial buffer and the rename happen only in `close`. `writeWave` runs
 * that whole sequence for audio held in memory.
 */
#include "WaveIo.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>

#include "Errors.h"

int64_t MemorySource::read(float* samples, int64_t frames) {
    // Clamped to what is left: with 1000 frames, position 900 and 256 asked for, this gives 100,
    // and the next call gives 0.
    const int64_t count = std::clamp<int64_t>(audio_.frames() - position_, 0, frames);
    const float* from = audio_.samples.data() + position_ * audio_.channels;
    std::copy(from, from + count * audio_.channels, samples);
    position_ += count;
    return count;
}

void MemorySink::start(int rate, int channels) {
    audio_.rate = rate;
    audio_.channels = channels;
    audio_.samples.clear();
}

void MemorySink::write(const float* samples, int64_t frames) {
    audio_.samples.insert(audio_.samples.end(), samples, samples + frames * audio_.channels);
}

WaveReader::WaveReader(const std::string& path) : path_(path) {
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) throw Failure("cannot read " + path + ": " + sf_strerror(nullptr));
    rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
    buffer_.resize(static_cast<size_t>(WaveBufferFrames) * channels_);
}

WaveReader::~WaveReader() {
    if (file_ != nullptr) sf_close(file_);
}

// One call may span a refill: with 96 frames left in the buffer and 1000 asked for, it copies 96,
// refills, then copies 904.
int64_t WaveReader::read(float* samples, int64_t frames) {
    int64_t done = 0;
    while (done < frames) {
        // Both counters start at 0, so the first call fills the buffer too.
        if (taken_ == buffered_) {
            // A file of 5000 frames fills 4096, then 904, then finds 0 wanted and ends the loop.
            const int64_t wanted = std::min(frames_ - position_, WaveBufferFrames);
            if (wanted <= 0) break;
            if (sf_readf_float(file_, buffer_.data(), wanted) != wanted) {
                throw Failure("cannot read " + path_ + ": the file ends early");
            }
            position_ += wanted;
            buffered_ = wanted;
            taken_ = 0;
        }
        const int64_t count = std::min(frames - done, buffered_ - taken_);
        const float* from = buffer_.data() + taken_ * channels_;
        std::copy(from, from + count * channels_, samples + done * channels_);
        taken_ += count;
        done += count;
    }
    return done;
}

WaveWriter::WaveWriter(const std::string& path, SampleFormat format)
    : path_(path), format_(format) {}

WaveWriter::~WaveWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void WaveWriter::start(int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (format_ == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                                   : format_ == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                                    : SF_FORMAT_FLOAT);
    temporary_ = std::make_unique<TemporaryOutput>(path_);
    file_ = sf_open(temporary_->path().c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) throw Failure("cannot write " + path_ + ": " + sf_strerror(nullptr));
    // Without clipping, libsndfile lets values beyond full scale wrap round when it converts
    // floats to integers.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    channels_ = channels;
    buffer_.resize(static_cast<size_t>(WaveBufferFrames) * channels);
}

void WaveWriter::write(const float* samples, int64_t frames) {
    while (frames > 0) {
        // A full buffer is flushed at once, so there is room for at least one frame here and the
        // loop moves on.
        const int64_t count = std::min(frames, WaveBufferFrames - buffered_);
        std::copy(samples, samples + count * channels_, buffer_.data() + buffered_ * channels_);
        buffered_ += count;
        samples += count * channels_;
        frames -= count;
        if (buffered_ == WaveBufferFrames) flush();
    }
}

void WaveWriter::flush() {
    if (sf_writef_float(file_, buffer_.data(), buffered_) != buffered_) {
        throw Failure("cannot write " + path_ + ": " + sf_strerror(file_));
    }
    buffered_ = 0;
}

void WaveWriter::close() {
    flush();
    SNDFILE* file = file_;
    // Cleared before the close, so the destructor cannot close the same handle again if the next
    // line throws.
    file_ = nullptr;
    // The file must be closed before the commit, because libsndfile may still update the header
    // here.
    if (sf_close(file) != 0) throw Failure("cannot write " + path_);
    temporary_->commit();
}

void writeWave(const std::string& path, const Audio& audio, SampleFormat format) {
    WaveWriter writer(path, format);
    writer.start(audio.rate, audio.channels);
    writer.write(audio.samples.data(), audio.frames());
    writer.close();
}

SampleFormat parseSampleFormat(const std::string& text) {
    if (text == "16") return SampleFormat::Pcm16;
    if (text == "24") return SampleFormat::Pcm24;
    if (text == "float") return SampleFormat::Float;
    throw UsageError("bad sample format \"" + text + "\": expected 16, 24 or float");
}

const char* sampleFormatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::Pcm16:
            return "16-bit";
        case SampleFormat::Pcm24:
            return "24-bit";
        case SampleFormat::Float:
            return "32-bit float";
    }
    return "";
}

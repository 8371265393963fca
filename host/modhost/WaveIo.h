#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved audio in stream values (1.0 is 10 volts and full scale).
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;

    int64_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

enum class SampleFormat { Pcm16, Pcm24, Float };

// Any format libsndfile reads; throws Failure naming the file.
Audio readAudio(const std::string& path);

// A WAV file; samples beyond full scale are clipped in the PCM formats. Throws Failure.
void writeWave(const std::string& path, const Audio& audio, SampleFormat format);

// "16", "24" or "float"; throws UsageError.
SampleFormat parseSampleFormat(const std::string& text);
const char* sampleFormatName(SampleFormat format);

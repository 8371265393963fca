// Files written by libsndfile and by sox, decoded by WaveFile and by libsndfile itself.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "RiffBuilder.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

// libsndfile's view of a file. The info starts as zeros because sf_open expects a format of 0 when
// it opens a file for reading.
struct Reference {
    SF_INFO info{};
    std::vector<int> samples;  // interleaved, full scale at 32 bits
};

Reference decodeWithSndfile(const std::string& path) {
    Reference reference;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &reference.info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the last failed open.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return reference;
    reference.samples.resize(static_cast<size_t>(reference.info.frames * reference.info.channels));
    // sf_readf_int counts frames and not single samples, so the buffer has to hold frames *
    // channels ints.
    EXPECT_EQ(sf_readf_int(file, reference.samples.data(), reference.info.frames),
              reference.info.frames);
    sf_close(file);
    return reference;
}

// Our decode of every frame, in the player's alternating requests and from scattered frames,
// against libsndfile's integers times the file scale.
void expectSameDecode(const std::string& path) {
    const Reference reference = decodeWithSndfile(path);
    const int subFormat = reference.info.format & SF_FORMAT_SUBMASK;
    ASSERT_TRUE(subFormat == SF_FORMAT_PCM_16 || subFormat == SF_FORMAT_PCM_24) << path;
    const bool is16 = subFormat == SF_FORMAT_PCM_16;
    // libsndfile places a sample in the top bits of the int. The shift brings back the file's
    // integer with its sign: a 16-bit -2 is read as -131072, and -131072 >> 16 is -2.
    const int shift = is16 ? 16 : 8;
    const float scale = fromBits(is16 ? 0x38000200 : 0x34000002);
    const int32_t frames = static_cast<int32_t>(reference.info.frames);
    const int channels = reference.info.channels;

    WaveFile wave;
    ASSERT_EQ(wave.openFile(path.c_str()), WaveOpenResult::Ok) << path;
    EXPECT_EQ(wave.countFrames(), frames);
    EXPECT_EQ(wave.samplesPerSecond(), static_cast<uint32_t>(reference.info.samplerate));
    EXPECT_EQ(wave.channels(), channels);
    EXPECT_EQ(wave.bitsPerSample(), is16 ? 16 : 24);

    auto expectFrames = [&](int32_t first, int32_t request) {
        std::vector<float> left(request), right(request);
        wave.seekFrame(first);
        const int32_t count = wave.readFrames(left.data(), right.data(), request);
        // The lower limit of 0 serves starts at or past the end. A failed ASSERT leaves only this
        // lambda, so later reads are still tried.
        ASSERT_EQ(count, std::max(0, std::min(request, frames - first))) << path << " @" << first;
        for (int32_t i = 0; i < count; ++i) {
            const size_t at = static_cast<size_t>(first + i) * channels;
            const float l = static_cast<float>(reference.samples[at] >> shift) * scale;
            const float r =
                static_cast<float>(reference.samples[at + channels - 1] >> shift) * scale;
            ASSERT_EQ(left[i], l) << path << " frame " << first + i;
            ASSERT_EQ(right[i], r) << path << " frame " << first + i;
        }
    };
    int32_t request = 1024;
    // `first` moves on by the request just made, before that changes from 1024 to 1023 or back. In
    // a file of 3000 frames the reads start at 0, 1024 and 2047, and the last delivers 953.
    for (int32_t first = 0; first < frames; first += request, request = 2047 - request) {
        expectFrames(first, request);
    }
    // Jumps to 10 frames before the end, back to a third, back to frame 1, then to the end, where
    // the count must be 0. The file needs at least 10 frames, or the first start would be
    // negative.
    for (const int32_t first : {frames - 10, frames / 3, 1, frames}) expectFrames(first, 1024);
}

TEST(WaveInteropTest, FilesWrittenByLibsndfile) {
    constexpr int32_t frames = 3000;
    // WAV and WAVEX differ in the "fmt " chunk: WAVEX writes the extensible form, so the reader
    // meets both.
    for (const int container : {SF_FORMAT_WAV, SF_FORMAT_WAVEX}) {
        for (const int subFormat : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
            for (const int channels : {1, 2}) {
                const std::string path =
                    temporaryPath("sndfile-" + std::to_string(container | subFormat) + "-" +
                                  std::to_string(channels) + ".wav");
                SF_INFO info{};
                info.samplerate = 48000;
                info.channels = channels;
                info.format = container | subFormat;
                SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
                ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
                // Both extremes first, then a spread over the whole range.
                std::vector<int> samples = {INT32_MIN, INT32_MAX};
                // A fixed seed makes every run write the same samples; the unsigned product wraps
                // by definition.
                uint32_t state = 12345;
                while (samples.size() < static_cast<size_t>(frames * channels)) {
                    state = state * 1664525u + 1013904223u;
                    samples.push_back(static_cast<int>(state));
                }
                ASSERT_EQ(sf_writef_int(file, samples.data(), frames), frames);
                // Closing completes the header and writes out what is buffered, so it has to come
                // before the file is decoded.
                sf_close(file);
                expectSameDecode(path);
            }
        }
    }
}

// sox must be there: a missing tool fails, it does not skip.
TEST(WaveInteropTest, FilesWrittenBySox) {
    for (const int bits : {16, 24}) {
        for (const int channels : {1, 2}) {
            const std::string path = temporaryPath("sox-" + std::to_string(bits) + "-" +
                                                   std::to_string(channels) + ".wav");
            // -n means no input file: synth makes the sound, and 0.25 s at 44100 gives 11025
            // frames. In stereo the two tones differ, so swapped channels would show. The quotes
            // let the path contain spaces.
            const std::string command = "sox -q -n -r 44100 -e signed-integer -b " +
                                        std::to_string(bits) + " -c " + std::to_string(channels) +
                                        " '" + path + "' synth 0.25 sine 440 sine 660";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            expectSameDecode(path);
        }
    }
}

}  // namespace

}  // namespace audio_modules

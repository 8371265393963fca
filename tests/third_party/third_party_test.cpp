// libsndfile and CLI11 in a 32-bit Windows process: the static libsndfile made from Debian's
// source package and CLI11's headers, as the Windows build links them.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <windows.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace audio_modules {

// Stops the compilation, before any test runs, if the target has pointers of another size.
static_assert(sizeof(void*) == 4, "the Windows build is 32-bit");

namespace {

// The zeros hold only until parsing: a rate and at least one file are required, and channels falls
// back to 1.
struct Options {
    int rate = 0;
    int channels = 0;
    std::vector<std::string> files;
};

// Throws CLI::ParseError, as a program's main would catch it.
Options parseCommandLine(const std::vector<const char*>& argv) {
    CLI::App app{"writes audio files and reads them back"};
    Options options;
    // The range is inclusive and is checked on the text before conversion, so "fast" fails as a
    // ValidationError, just as 0 does.
    app.add_option("--rate", options.rate)->required()->check(CLI::Range(1, 384000));
    // No check stands here, so text that is no number gets as far as the conversion and fails as a
    // ConversionError.
    app.add_option("-c,--channels", options.channels)->default_val(1);
    // A name without dashes makes this a positional, and the vector takes as many values as are
    // given.
    app.add_option("files", options.files)->required();
    app.parse(static_cast<int>(argv.size()), argv.data());
    return options;
}

// A folder of its own under the Windows temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        char buffer[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathA(sizeof buffer, buffer);
        // GetTempPathA answers the length without the final zero, and its path ends in a
        // backslash, so the name can follow directly. The process id keeps simultaneous runs
        // apart.
        path_ = std::string(buffer, length) + "third-party-test-" +
                std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<SF_FORMAT_INFO> majorFormats() {
    int count = 0;
    // These queries concern the library and not an open file, hence the null handle.
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> formats(count);
    for (int i = 0; i < count; ++i) {
        // The field is input and output: it carries the index in, and the call replaces it with
        // the format's code.
        formats[i].format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &formats[i], sizeof formats[i]);
    }
    return formats;
}

// The major format whose extension libsndfile names for the file, or 0.
int formatByExtension(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    for (const SF_FORMAT_INFO& format : majorFormats()) {
        // extension() keeps its dot and libsndfile's extensions have none. The comparison is
        // case-sensitive, so ".WAV" would not match "wav".
        if (extension == std::string(".") + format.extension) return format.format;
    }
    return 0;
}

std::string firstFourBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char bytes[4] = {};
    file.read(bytes, sizeof bytes);
    // gcount() keeps a shorter file's result short, and a file that cannot be opened gives an
    // empty string.
    return std::string(bytes, static_cast<size_t>(file.gcount()));
}

// Interleaved samples that reach both ends of the range, change every bit and differ per
// channel; `bits` is the width of the sample format, in the top bits of the 32-bit words.
std::vector<int32_t> testSamples(int frames, int channels, int bits) {
    std::vector<int32_t> samples;
    // The largest sample of this width, 32767 for 16 bits; the smallest is -top - 1.
    const int64_t top = (int64_t{1} << (bits - 1)) - 1;
    for (int i = 0; i < frames; ++i) {
        for (int channel = 0; channel < channels; ++channel) {
            // The modulus 2 * top + 2 is the number of sample values, so the result spans the
            // whole range. Frame 0 of channel 1 at 16 bits: 40503 % 65536 - 32768 = 7735. At 32
            // bits the modulus is 2^32, which needs the 64-bit type.
            int64_t value = (i * 2654435761LL + channel * 40503LL) % (2 * top + 2) - top - 1;
            // Each channel gets its maximum at the frame of its own number and its minimum one
            // frame later, so the extremes of different channels fall on different frames.
            if (i == channel) value = top;
            if (i == channel + 1) value = -top - 1;
            // Moves the sample to the top of the word by multiplying, as value may be negative:
            // 7735 * 65536 at 16 bits. The low bits stay zero, so a narrower format loses nothing.
            samples.push_back(static_cast<int32_t>(value * (int64_t{1} << (32 - bits))));
        }
    }
    return samples;
}

// Left empty by roundTrip() when an open fails, which the caller's comparisons then report.
struct Written {
    SF_INFO info{};
    std::vector<int32_t> samples;
};

Written roundTrip(const std::string& path, const Options& options, int subformat,
                  const std::vector<int32_t>& samples) {
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / options.channels;
    SF_INFO info{};
    info.samplerate = options.rate;
    info.channels = options.channels;
    // The extension picks the container and the caller the sample width; the two share one code.
    info.format = formatByExtension(path) | subformat;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(out, nullptr) << path << ": " << sf_strerror(nullptr);
    // EXPECT_NE records the failure but goes on, so the null handle has to be caught here.
    if (out == nullptr) return {};
    EXPECT_EQ(sf_writef_int(out, samples.data(), frames), frames);
    // Closing completes the header and flushes the data, so it must come before the file is opened
    // again.
    EXPECT_EQ(sf_close(out), 0);

    // info starts zeroed; libsndfile wants its format field to be 0 when it opens such a file for
    // reading.
    Written read;
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &read.info);
    EXPECT_NE(in, nullptr) << path << ": " << sf_strerror(nullptr);
    if (in == nullptr) return {};
    // There is room for one frame more than was written. Asking for that extra frame and still
    // getting exactly `frames` shows that the file ends where it should, and the fill value makes
    // samples that were not read stand out.
    read.samples.assign(samples.size() + options.channels, 0x5A5A5A5A);
    EXPECT_EQ(sf_readf_int(in, read.samples.data(), frames + 1), frames);
    // Drops the spare frame, so the caller can compare whole vectors.
    read.samples.resize(samples.size());
    EXPECT_EQ(sf_close(in), 0);
    return read;
}

TEST(ThirdPartyTest, LibsndfileIsDebiansVersionWithTheBuiltInFormatsOnly) {
    // The two literals are joined by the compiler, so SNDFILE_VERSION must be a string literal.
    EXPECT_STREQ(sf_version_string(), "libsndfile-" SNDFILE_VERSION);
    std::set<int> formats;
    for (const SF_FORMAT_INFO& format : majorFormats()) formats.insert(format.format);
    for (int format : {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_W64, SF_FORMAT_RF64}) {
        EXPECT_EQ(formats.count(format), 1u) << std::hex << format;
    }
    // These formats need external codec libraries, and a build without those does not list them.
    for (int format : {SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_MPEG}) {
        EXPECT_EQ(formats.count(format), 0u) << std::hex << format;
    }
}

TEST(ThirdPartyTest, Cli11ParsesOptionsAndPositionalsAndRejectsBadValues) {
    // The arguments arrive already split, so the space and backslashes in the last name must come
    // through unchanged.
    const Options options =
        parseCommandLine({"test", "--rate", "44100", "-c", "2", "a.wav", "C:\\b c\\d.aiff"});
    EXPECT_EQ(options.rate, 44100);
    EXPECT_EQ(options.channels, 2);
    EXPECT_EQ(options.files, (std::vector<std::string>{"a.wav", "C:\\b c\\d.aiff"}));
    // Also covers a positional before the options, the "=" form and the default channel count.
    EXPECT_EQ(parseCommandLine({"test", "a.wav", "--rate=8000"}).channels, 1);

    EXPECT_THROW(parseCommandLine({"test", "--rate", "8000", "-c", "two", "a.wav"}),
                 CLI::ConversionError);
    EXPECT_THROW(parseCommandLine({"test", "--rate", "fast", "a.wav"}), CLI::ValidationError);
    EXPECT_THROW(parseCommandLine({"test", "--rate", "0", "a.wav"}), CLI::ValidationError);
    // First the rate is missing, then the files; each alone is enough to be refused.
    EXPECT_THROW(parseCommandLine({"test", "a.wav"}), CLI::RequiredError);
    EXPECT_THROW(parseCommandLine({"test", "--rate", "8000"}), CLI::RequiredError);
}

TEST(ThirdPartyTest, WritesEachFormatByItsExtensionAndReadsTheSamplesBackExactly) {
    TemporaryFolder folder;
    const std::string dir = folder.path();
    // The same order as in containers below: the loop pairs the two by index.
    const std::vector<std::string> names = {dir + "short.wav", dir + "short.aiff",
                                            dir + "short.w64", dir + "short.rf64"};
    const Options options =
        parseCommandLine({"test", "--rate", "48000", "--channels", "3", names[0].c_str(),
                          names[1].c_str(), names[2].c_str(), names[3].c_str()});
    ASSERT_EQ(options.files, names);

    // The first four bytes show which container was really written. Case matters: W64 starts with
    // a lower-case "riff".
    const std::vector<std::pair<int, std::string>> containers = {{SF_FORMAT_WAV, "RIFF"},
                                                                 {SF_FORMAT_AIFF, "FORM"},
                                                                 {SF_FORMAT_W64, "riff"},
                                                                 {SF_FORMAT_RF64, "RF64"}};
    const std::vector<std::pair<int, int>> subformats = {
        {SF_FORMAT_PCM_16, 16}, {SF_FORMAT_PCM_24, 24}, {SF_FORMAT_PCM_32, 32}};
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        // Stops the test here, since with the wrong container every later check on this file would
        // mislead.
        ASSERT_EQ(formatByExtension(path), containers[i].first) << path;
        for (const auto& [subformat, bits] : subformats) {
            SCOPED_TRACE(path + ", " + std::to_string(bits) + " bits");
            // 1000 frames of 3 channels make 3000 samples. Each width writes over the same path,
            // so the file checked below is the one from this pass.
            const std::vector<int32_t> samples = testSamples(1000, options.channels, bits);
            const Written read = roundTrip(path, options, subformat, samples);
            EXPECT_EQ(firstFourBytes(path), containers[i].second);
            EXPECT_EQ(read.info.format, containers[i].first | subformat);
            EXPECT_EQ(read.info.samplerate, 48000);
            EXPECT_EQ(read.info.channels, 3);
            EXPECT_EQ(read.info.frames, 1000);
            EXPECT_TRUE(read.samples == samples);
        }
    }
}

}  // namespace

}  // namespace audio_modules

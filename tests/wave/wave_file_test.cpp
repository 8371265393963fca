// WaveFile over small files made here, read through the system's file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "FloatBits.h"
#include "RiffBuilder.h"
#include "WaveFile.h"

namespace audio_modules {

// Results print as their codes in failure messages.
void PrintTo(WaveOpenResult result, std::ostream* out) { *out << static_cast<int>(result); }

namespace {

// Full scale as the files are read: 1/32766 and 1/8388606, as these bit patterns.
const float Scale16 = fromBits(0x38000200);
// The tests compare decoded floats for equality, so the scale has to match to the last bit; a
// rounded decimal constant could miss it.
const float Scale24 = fromBits(0x34000002);

// Decoded samples stay close to the range -1 to 1, so 99 cannot come from a file and a slot that
// still holds it was not written.
constexpr float Untouched = 99.0f;

// Suite and test name together, so that two tests do not share a file. Call it only while a test
// is running: outside one, current_test_info() returns null.
std::string uniqueName() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "-" + test->name();
}

// A test that needs two files at once must pass a suffix, or the second replaces the first. The
// failed write is an EXPECT because ASSERT cannot be used in a function that returns a value.
std::string writeFile(const RiffBuilder& builder, const std::string& suffix = "") {
    const std::string path = temporaryPath(uniqueName() + suffix + ".wav");
    EXPECT_TRUE(builder.write(path));
    return path;
}

WaveOpenResult openWave(WaveFile& wave, const RiffBuilder& builder,
                        const std::string& suffix = "") {
    // The temporary string behind c_str() lives until the end of the full expression, so the path
    // is valid for the whole openFile call.
    return wave.openFile(writeFile(builder, suffix).c_str());
}

// Overwrites bytes of a file in place, as another program writing it would.
void patch(const std::string& path, std::streamoff offset, uint32_t value) {
    // With in and out together the file must exist and keeps its content; out alone would cut it
    // to zero length.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    // RIFF stores sizes low byte first: 4000, which is 0xFA0, is written as A0 0F 00 00.
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    file.write(bytes, 4);
    // A failure here leaves only patch(), and the calling test runs on.
    ASSERT_TRUE(file.good());
}

// The RIFF id, the size and the form type take 4 bytes each, so the first chunk header is at 12.
constexpr std::streamoff FirstChunk = 12;
// Past the file header (12), the "fmt " header (8) and its body (16) comes the "data" id (4),
// which puts the size field at offset 40. Holds only when "data" directly follows a 16-byte "fmt
// ".
constexpr std::streamoff PlainDataSizeAt = 12 + 8 + 16 + 4;  // after a 16-byte "fmt "

// The result of one readAt: both channels with their guard slot, and the frame count that
// readFrames returned.
struct Block {
    std::vector<float> left, right;
    int32_t count = 0;
};

// Reads `frames` frames at `frame` into blocks one larger than asked, all set to `Untouched`.
Block readAt(WaveFile& wave, int32_t frame, int32_t frames) {
    // The extra slot catches a write past the request even when the request is met in full.
    Block block{std::vector<float>(frames + 1, Untouched),
                std::vector<float>(frames + 1, Untouched)};
    // Each block seeks first, so the order of readAt calls and any countFrames between them do not
    // matter to the result.
    wave.seekFrame(frame);
    block.count = wave.readFrames(block.left.data(), block.right.data(), frames);
    return block;
}

// Checks both channels through the guard slot. `first` must not be negative: converted to size_t
// it would be huge and the loop would check nothing.
void expectUntouchedFrom(const Block& block, int32_t first) {
    for (size_t i = first; i < block.left.size(); ++i) {
        ASSERT_EQ(block.left[i], Untouched) << i;
        ASSERT_EQ(block.right[i], Untouched) << i;
    }
}

// The defaults of WaveFormat, which the tests rely on being 16-bit stereo: four samples in data16
// make two frames of 4 bytes.
WaveFormat stereo16() { return {}; }

// A whole file as bytes and what opening it must give. The name becomes part of the file's path,
// so it has to be unique and free of path separators.
struct OpenCase {
    const char* name;
    std::vector<uint8_t> file;
    WaveOpenResult expected;
};

std::vector<OpenCase> openCases() {
    const std::vector<int16_t> frames = {1, 2, 3, 4};
    WaveFormat extensible24 = waveFormat(0xFFFE, 2, 24);
    WaveFormat valid20 = extensible24;
    // Extensible files can declare fewer valid bits than the sample's container holds; 20 in 24 is
    // refused although the layout is the same as for 24 in 24.
    valid20.validBits = 20;
    WaveFormat floatSub = waveFormat(0xFFFE, 2, 32);
    floatSub.validBits = 32;
    floatSub.floatSubFormat = true;
    // At 24 bits only the sub-format separates this file from the accepted extensible PCM, so the
    // refusal cannot come from the sample width, as it could with the 32-bit case above.
    WaveFormat floatSub24 = extensible24;
    floatSub24.floatSubFormat = true;
    WaveFormat rateZero = stereo16();
    rateZero.rate = 0;
    WaveFormat alignShort24 = waveFormat(1, 2, 24), alignShortMono = stereo16();
    // Both alignments are smaller than one frame: 24-bit stereo needs 2 * 3 = 6 bytes, and 16-bit
    // mono needs 2.
    alignShort24.blockAlign = 4;
    alignShortMono.channels = 1;
    alignShortMono.blockAlign = 1;

    const std::vector<uint8_t> valid = RiffBuilder().fmt(stereo16()).data16(frames).bytes();
    // Only blockAlign is 0; the builder would make the byte rate 0 with it.
    std::vector<uint8_t> zeroAlign = valid;
    // In the "fmt " body the tag (2), channels (2), rate (4) and byte rate (4) come before
    // blockAlign, so its two bytes are at 32 and 33 of the file.
    zeroAlign[12 + 8 + 12] = zeroAlign[12 + 8 + 13] = 0;
    std::vector<uint8_t> rifx = valid;
    // RIFX marks the big-endian form of RIFF. Only the fourth byte differs, so a check of the
    // first three would let it through.
    rifx[3] = 'X';
    // A size reaching past 2 GiB whose body holds what looks like the chunks.
    const std::vector<uint8_t> disguise(valid.begin() + 12, valid.end());

    // Bad container bytes give NotRiffWave, a refused "fmt " gives UnsupportedFormat even with
    // data behind it, and a walk that ends without "fmt " followed by "data" gives MissingChunk.
    // The JUNK cases carry a valid "fmt " and "data" as their body: a walk that went on into that
    // body after an unusable size would find them and return Ok.
    return {
        {"plain PCM with a 16-byte fmt", valid, WaveOpenResult::Ok},
        {"extensible PCM, 24 valid bits", RiffBuilder().fmt(extensible24).data24({1, 2}).bytes(),
         WaveOpenResult::Ok},
        {"extensible PCM, 20 valid bits", RiffBuilder().fmt(valid20).data24({1, 2}).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"extensible float", RiffBuilder().fmt(floatSub).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"extensible float, 24 bits", RiffBuilder().fmt(floatSub24).data24({1, 2}).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"tag 3", RiffBuilder().fmt(waveFormat(3, 2, 32)).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"8 bits", RiffBuilder().fmt(waveFormat(1, 2, 8)).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"32 bits", RiffBuilder().fmt(waveFormat(1, 2, 32)).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"3 channels", RiffBuilder().fmt(waveFormat(1, 3, 16)).data16({1, 2, 3}).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"0 channels", RiffBuilder().fmt(waveFormat(1, 0, 16)).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"rate 0", RiffBuilder().fmt(rateZero).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"blockAlign 0", zeroAlign, WaveOpenResult::UnsupportedFormat},
        {"blockAlign 4 for 24-bit stereo", RiffBuilder().fmt(alignShort24).data24({1, 2}).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"blockAlign 1 for 16-bit mono", RiffBuilder().fmt(alignShortMono).data16(frames).bytes(),
         WaveOpenResult::UnsupportedFormat},
        {"data before fmt", RiffBuilder().data16(frames).fmt(stereo16()).bytes(),
         WaveOpenResult::MissingChunk},
        {"fmt without data", RiffBuilder().fmt(stereo16()).bytes(), WaveOpenResult::MissingChunk},
        {"a chunk of size 0 ends the chunks",
         RiffBuilder().fmt(stereo16()).chunk("LIST", {}).data16(frames).bytes(),
         WaveOpenResult::MissingChunk},
        {"a size past 2 GiB ends the chunks",
         RiffBuilder().chunk("JUNK", disguise, 0x7FFFFFFF).bytes(), WaveOpenResult::MissingChunk},
        {"a size past 2 GiB after fmt ends the chunks",
         RiffBuilder().fmt(stereo16()).chunk("JUNK", disguise, 0x7FFFFFFE).bytes(),
         WaveOpenResult::MissingChunk},
        {"a negative size ends the chunks",
         RiffBuilder().fmt(stereo16()).chunk("JUNK", disguise, 0xFFFFFFF0).bytes(),
         WaveOpenResult::MissingChunk},
        {"form AVI", RiffBuilder().fmt(stereo16()).data16(frames).bytes("AVI "),
         WaveOpenResult::NotRiffWave},
        {"RIFX", rifx, WaveOpenResult::NotRiffWave},
        {"11 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 11),
         WaveOpenResult::NotRiffWave},
        {"empty", {}, WaveOpenResult::NotRiffWave},
    };
}

TEST(WaveFileTest, OpenResults) {
    for (const OpenCase& test : openCases()) {
        const std::string path = temporaryPath(std::string("open-") + test.name);
        // A file that cannot be written ends the test, while a wrong open result is only recorded,
        // so one run shows every case that differs.
        ASSERT_TRUE(writeBytes(path, test.file)) << test.name;
        WaveFile wave;
        EXPECT_EQ(wave.openFile(path.c_str()), test.expected) << test.name;
        if (test.expected != WaveOpenResult::Ok) {
            // Such a reader is never read from; it delivers nothing all the same.
            float left[4], right[4];
            EXPECT_EQ(wave.readFrames(left, right, 4), 0) << test.name;
        }
    }
}

// Kept apart from NotRiffWave, which a file that exists but is empty gives.
TEST(WaveFileTest, AMissingPathCannotOpen) {
    WaveFile wave;
    EXPECT_EQ(wave.openFile(temporaryPath("no-such.wav").c_str()), WaveOpenResult::CannotOpen);
}

TEST(WaveFileTest, ReportsTheFormat) {
    // The values differ from the stereo 16-bit defaults, so a getter that returned a default would
    // show. One channel of 3 bytes gives the blockAlign of 3.
    WaveFormat mono24 = waveFormat(0xFFFE, 1, 24);
    mono24.rate = 96000;
    WaveFile wave;
    ASSERT_EQ(openWave(wave, RiffBuilder().fmt(mono24).data24({5})), WaveOpenResult::Ok);
    EXPECT_EQ(wave.samplesPerSecond(), 96000u);
    EXPECT_EQ(wave.channels(), 1);
    EXPECT_EQ(wave.bitsPerSample(), 24);
    EXPECT_EQ(wave.blockAlign(), 3);
    // Without a sampler chunk both ends of the loop are 0.
    EXPECT_EQ(wave.loopStart(), 0);
    EXPECT_EQ(wave.loopEnd(), 0);
}

// The extreme values, both signs and both channels, in every accepted layout; the first read
// after opening starts at frame 0 without a seek.
TEST(WaveFileTest, DecodesEachSampleWithTheFileScale) {
    // Eight values, an even number, so that the same list fills eight mono frames or four stereo
    // frames with nothing left over.
    const std::vector<int32_t> values16 = {-32768, 32767, 0, 1, -1, 12345, -23456, 256};
    const std::vector<int32_t> values24 = {-0x800000, 0x7FFFFF, 0, 1, -1, 0x123456, -0x654321, 256};
    for (const uint16_t channels : {1, 2}) {
        for (const uint16_t bits : {16, 24}) {
            for (const uint16_t tag : {1, 0xFFFE}) {
                const std::vector<int32_t>& values = bits == 16 ? values16 : values24;
                RiffBuilder builder;
                builder.fmt(waveFormat(tag, channels, bits));
                if (bits == 16) {
                    builder.data16(std::vector<int16_t>(values.begin(), values.end()));
                } else {
                    builder.data24(values);
                }
                WaveFile wave;
                // The layouts all write to the same path. The reader is declared inside the loop,
                // so none from an earlier layout is in use when the file is replaced.
                ASSERT_EQ(openWave(wave, builder), WaveOpenResult::Ok);
                const int32_t frames = static_cast<int32_t>(values.size()) / channels;
                std::vector<float> left(frames + 1, Untouched), right(frames + 1, Untouched);
                // Asks for one frame more than the file has: the count must stop at the data's end
                // and the last slot must stay untouched.
                ASSERT_EQ(wave.readFrames(left.data(), right.data(), frames + 1), frames);
                const float scale = bits == 16 ? Scale16 : Scale24;
                for (int32_t i = 0; i < frames; ++i) {
                    // In mono both indexes are the same, since the one channel goes to both
                    // outputs. In stereo, frame 1 takes values[2] for left and values[3] for
                    // right.
                    const int32_t l = values[i * channels], r = values[i * channels + channels - 1];
                    // Exact equality holds because a 24-bit integer fits a float without rounding,
                    // which leaves a single rounding in the multiplication on both sides.
                    EXPECT_EQ(left[i], static_cast<float>(l) * scale) << bits << " bits, " << i;
                    EXPECT_EQ(right[i], static_cast<float>(r) * scale) << bits << " bits, " << i;
                }
                EXPECT_EQ(left[frames], Untouched);
                EXPECT_EQ(right[frames], Untouched);
            }
        }
    }
}

TEST(WaveFileTest, ExtremeValuesGiveSlightlyMoreThanFullScale) {
    // Both readers are open at the same time, so the second file below needs the "-24" suffix.
    WaveFile wave16, wave24;
    ASSERT_EQ(openWave(wave16, RiffBuilder().fmt({}).data16({-32768, 32767})), WaveOpenResult::Ok);
    float left = 0, right = 0;
    ASSERT_EQ(wave16.readFrames(&left, &right, 1), 1);
    // -32768 / 32766 is about -1.000061 and 32767 / 32766 about 1.0000305: the results are not
    // clamped to full scale.
    EXPECT_NEAR(left, -1.0000610f, 1e-7f);
    EXPECT_NEAR(right, 1.0000305f, 1e-7f);

    // 0x800000 is passed as a positive number, but only its low three bytes are stored, and they
    // read back as -8388608.
    ASSERT_EQ(openWave(wave24, RiffBuilder().fmt(waveFormat(1, 2, 24)).data24({0x800000, 0x7FFFFF}),
                       "-24"),
              WaveOpenResult::Ok);
    ASSERT_EQ(wave24.readFrames(&left, &right, 1), 1);
    // Floats just above 1 are about 1.2e-7 apart, so this tolerance is tight enough to reject a
    // result of exactly 1.
    EXPECT_NEAR(left, -1.0000002f, 1e-7f);
    EXPECT_NEAR(right, 1.0000001f, 1e-7f);
}

// Any frame, any request size, alternating the player's 1024 and 1023 and more than the
// buffer holds: every frame comes out as it went in.
TEST(WaveFileTest, ReadsFromAnyFrameInRequestsOfAnySize) {
    constexpr int32_t frames = 2500;
    std::vector<int16_t> samples;
    // The left values rise from -16000 to 16487 and the right ones fall from 0 to -17493. All fit
    // 16 bits and none repeats within its channel, so a read that is off by even one frame shows.
    for (int32_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>(i * 13 - 16000));
        samples.push_back(static_cast<int16_t>(-i * 7));
    }
    WaveFile wave;
    ASSERT_EQ(openWave(wave, RiffBuilder().fmt({}).data16(samples)), WaveOpenResult::Ok);
    ASSERT_EQ(wave.countFrames(), frames);

    // Frame 1476 with 1024 ends exactly at 2500, 2490 leaves only 10 frames, and 2600 asks for
    // more than the file holds. The starts also jump backward, so each read depends on its seek
    // and not on where the last one stopped.
    const struct {
        int32_t frame, request;
    } reads[] = {{0, 1024}, {1, 1023},    {1023, 1024}, {2047, 1023}, {100, 2500},
                 {0, 2600}, {1476, 1024}, {2490, 1024}, {0, 1},       {2499, 1}};
    for (const auto& read : reads) {
        const Block block = readAt(wave, read.frame, read.request);
        // From frame 2047 only 453 frames are left, so a request for 1023 gives 453.
        const int32_t expected = std::min(read.request, frames - read.frame);
        ASSERT_EQ(block.count, expected) << read.frame << " " << read.request;
        for (int32_t i = 0; i < expected; ++i) {
            ASSERT_EQ(block.left[i], samples[2 * (read.frame + i)] * Scale16) << read.frame + i;
            ASSERT_EQ(block.right[i], samples[2 * (read.frame + i) + 1] * Scale16);
        }
        expectUntouchedFrom(block, expected);
    }
    EXPECT_EQ(readAt(wave, 0, 0).count, 0);
}

TEST(WaveFileTest, CountsTheFramesOfTheDataChunk) {
    // Only the size matters: 88200 samples of 2 bytes are 176400 bytes, and 4 bytes a frame gives
    // 44100.
    std::vector<int16_t> samples(2 * 44100);
    WaveFile wave;
    ASSERT_EQ(openWave(wave, RiffBuilder().fmt({}).data16(samples)), WaveOpenResult::Ok);
    EXPECT_EQ(wave.countFrames(), 44100);
}

// Reading past the data stops at its end, whatever chunk follows.
TEST(WaveFileTest, AReadNearTheEndDeliversOnlyTheFramesLeft) {
    // Nonzero filler behind the data: a read that ran on into this chunk would deliver extra
    // frames.
    const std::vector<uint8_t> list(25, 0x5A);
    std::vector<int16_t> samples(2 * 100);
    // Frame f holds 2f + 1 and 2f + 2, so the last one, frame 99, holds 199 and 200.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
    WaveFile wave;
    ASSERT_EQ(openWave(wave, RiffBuilder().fmt({}).data16(samples).chunk("LIST", list)),
              WaveOpenResult::Ok);

    const Block block = readAt(wave, 90, 1024);
    ASSERT_EQ(block.count, 10);
    EXPECT_EQ(block.left[9], 199 * Scale16);
    EXPECT_EQ(block.right[9], 200 * Scale16);
    expectUntouchedFrom(block, 10);
    // Frame 100 is the first one past the end and 5000 is far beyond it; both give a count of 0.
    EXPECT_EQ(readAt(wave, 100, 1024).count, 0);
    EXPECT_EQ(readAt(wave, 5000, 1024).count, 0);
}

// A chunk of another kind with an odd size is skipped with its pad byte.
TEST(WaveFileTest, SkipsOddChunksWithTheirPadByte) {
    const std::vector<uint8_t> list(25, 0xA5);
    WaveFile wave;
    // 25 bytes and the pad byte take 26, so the next header is 8 + 26 = 34 bytes after this one. A
    // step of 33 would read it one byte early. The chunk stands both before "fmt " and between
    // "fmt " and "data" to cover both steps.
    const RiffBuilder file =
        RiffBuilder().chunk("LIST", list).fmt({}).chunk("LIST", list).data16({300, -300});
    ASSERT_EQ(openWave(wave, file), WaveOpenResult::Ok);
    EXPECT_EQ(wave.countFrames(), 1);
    const Block block = readAt(wave, 0, 1);
    ASSERT_EQ(block.count, 1);
    EXPECT_EQ(block.left[0], 300 * Scale16);
    EXPECT_EQ(block.right[0], -300 * Scale16);
}

TEST(WaveFileTest, TakesTheFirstLoopOfTheSamplerChunk) {
    const WaveFormat refused = waveFormat(3, 2, 32);
    // With a loop count of 0 or -1 the loop stays 0, 0 although 7 and 9 are passed to the builder.
    const struct {
        const char* name;
        RiffBuilder file;
        int32_t loopStart, loopEnd;
    } cases[] = {
        {"before the other chunks", RiffBuilder().smpl(1, 1000, 20000).fmt({}).data16({1, 2}), 1000,
         20000},
        // After "fmt " and "data" it ends the walk: the refused format behind it is never read.
        {"after them", RiffBuilder().fmt({}).data16({1, 2}).smpl(3, 7, 9).fmt(refused), 7, 9},
        {"with no loop", RiffBuilder().fmt({}).data16({1, 2}).smpl(0, 7, 9), 0, 0},
        {"with a negative loop count", RiffBuilder().fmt({}).data16({1, 2}).smpl(-1, 7, 9), 0, 0},
    };
    for (const auto& test : cases) {
        const std::string path = temporaryPath(std::string("loop-") + test.name);
        ASSERT_TRUE(test.file.write(path));
        WaveFile wave;
        ASSERT_EQ(wave.openFile(path.c_str()), WaveOpenResult::Ok) << test.name;
        EXPECT_EQ(wave.loopStart(), test.loopStart) << test.name;
        EXPECT_EQ(wave.loopEnd(), test.loopEnd) << test.name;
        // Wherever the sampler chunk stands, reading it must not change where the frames are read
        // from: frame 0 still gives the first sample, 1.
        EXPECT_EQ(readAt(wave, 0, 1).left[0], 1 * Scale16) << test.name;
    }
}

// The file may be shorter than its data chunk says, and may grow while it is open.
TEST(WaveFileTest, DataLongerThanTheFileReadsWhatIsThere) {
    std::vector<int16_t> samples(2 * 200);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
    // 100 frames declared, 200 present and a partial frame after them.
    const std::string path =
        writeFile(RiffBuilder().fmt({}).data16(samples, 100 * 4).raw({1, 2, 3}));
    WaveFile wave;
    ASSERT_EQ(wave.openFile(path.c_str()), WaveOpenResult::Ok);
    EXPECT_EQ(wave.countFrames(), 100);
    // The declared size is the limit here: frames 100 to 199 are in the file but are not
    // delivered.
    EXPECT_EQ(readAt(wave, 95, 1024).count, 5);

    // Raises the declared size to 4000 bytes while the reader is open. The next countFrames must
    // take it from the file, without a reopen.
    patch(path, PlainDataSizeAt, 1000 * 4);
    EXPECT_EQ(wave.countFrames(), 1000);
    // Now the file is the limit: frames 195 to 199 are there, and the 3 bytes after them do not
    // make a frame of 4.
    const Block block = readAt(wave, 195, 1024);
    ASSERT_EQ(block.count, 5);
    EXPECT_EQ(block.right[4], 399 * Scale16);
    expectUntouchedFrom(block, 5);
    EXPECT_EQ(readAt(wave, 200, 1024).count, 0);
    // Frame 999 is inside the declared data but past the end of the file, so it gives nothing and
    // no error.
    EXPECT_EQ(readAt(wave, 999, 1024).count, 0);
}

// Sizes near 2 GiB: the reader never moves to a place that wrapped offsets would give.
TEST(WaveFileTest, ForgedDataSizesNeverLeaveTheFile) {
    std::vector<int16_t> samples(2 * 10, 1000);
    const std::string path = writeFile(RiffBuilder().fmt({}).data16(samples, 0x7FFFFFFF));
    WaveFile wave;
    ASSERT_EQ(wave.openFile(path.c_str()), WaveOpenResult::Ok);
    EXPECT_EQ(wave.countFrames(), 0x7FFFFFFF / 4);
    EXPECT_EQ(readAt(wave, 0, 1024).count, 10);
    // Multiplied by 4 in 32 bits, 0x7FFFFFFF wraps to -4 and the lowest int32_t wraps to 0, which
    // is frame 0: both would land on real bytes of this file. The lowest value is written as a
    // subtraction because the literal 0x80000000 would be unsigned.
    for (const int32_t frame : {10, 0x7FFFFFFF / 4 - 1, 0x7FFFFFFF, -0x7FFFFFFF - 1, -100000}) {
        const Block block = readAt(wave, frame, 1024);
        EXPECT_EQ(block.count, 0) << frame;
        expectUntouchedFrom(block, 0);
    }
}

// A writer that forges a size before the data chunk leaves countFrames nothing to find.
TEST(WaveFileTest, CountFramesStopsAtForgedSizes) {
    // As a signed number 0xFFFFFFF8 is -8, which added to the 8-byte header would lead a walk back
    // to the same chunk. 0x7FFFFFF0 still fits an int32_t, but the chunk's end, 20 + 2147483632,
    // does not.
    for (const uint32_t size : {0x7FFFFFFFu, 0x7FFFFFF0u, 0xFFFFFFF8u, 0x80000000u}) {
        const std::string path = temporaryPath("forged-" + std::to_string(size));
        ASSERT_TRUE(RiffBuilder()
                        .chunk("LIST", std::vector<uint8_t>(8))
                        .fmt({})
                        .data16({1, 2})
                        .write(path));
        WaveFile wave;
        ASSERT_EQ(wave.openFile(path.c_str()), WaveOpenResult::Ok);
        // Opening needs the true size of 8, so the forged one is written only afterwards. The size
        // field follows the 4-byte id of the first chunk, at offset 16.
        patch(path, FirstChunk + 4, size);
        EXPECT_EQ(wave.countFrames(), 0) << size;
    }
}

// A frame wider than its samples: each frame's first samples are decoded, a frame apart.
TEST(WaveFileTest, AWideBlockAlignDecodesTheFirstSamplesOfEachFrame) {
    WaveFormat wide16 = stereo16();
    // Two 16-bit samples use 4 of the 8 bytes. The 99s below fill the rest and must not appear in
    // the output.
    wide16.blockAlign = 8;
    const std::vector<int16_t> samples = {10, 11, 99, 99, 20, 21, 99, 99, 30, 31, 99, 99};
    WaveFile wave16;
    ASSERT_EQ(openWave(wave16, RiffBuilder().fmt(wide16).data16(samples)), WaveOpenResult::Ok);
    // 24 bytes of data in frames of 8 bytes.
    EXPECT_EQ(wave16.countFrames(), 3);
    Block block = readAt(wave16, 1, 2);
    ASSERT_EQ(block.count, 2);
    EXPECT_EQ(block.left[0], 20 * Scale16);
    EXPECT_EQ(block.right[0], 21 * Scale16);
    EXPECT_EQ(block.left[1], 30 * Scale16);
    EXPECT_EQ(block.right[1], 31 * Scale16);
    expectUntouchedFrom(block, 2);

    // 24-bit mono in 4-byte frames.
    WaveFormat wide24 = waveFormat(1, 1, 24);
    wide24.blockAlign = 4;
    // 01 00 80 is 0x800001, or -0x7FFFFF once sign-extended, and FF FF 7F is 0x7FFFFF. The 0xEE in
    // each fourth byte would change the value if it were decoded.
    const RiffBuilder file24 =
        RiffBuilder().fmt(wide24).chunk("data", {0x01, 0x00, 0x80, 0xEE, 0xFF, 0xFF, 0x7F, 0xEE});
    WaveFile wave24;
    ASSERT_EQ(openWave(wave24, file24, "-24"), WaveOpenResult::Ok);
    block = readAt(wave24, 0, 4);
    ASSERT_EQ(block.count, 2);
    EXPECT_EQ(block.left[0], -0x7FFFFF * Scale24);
    EXPECT_EQ(block.left[1], 0x7FFFFF * Scale24);
    // Compares the whole vectors, so mono must fill both channels alike and leave the same slots
    // untouched.
    EXPECT_EQ(block.right, block.left);
}

// A blockAlign wider than the read buffer can take at once, up to the widest a file can claim,
// is read in pieces of whole frames: every frame decodes as it would in one read, across the
// pieces' seams, and a partial frame at the end of the data is not decoded.
TEST(WaveFileTest, AnyBlockAlignDecodesInPiecesOfWholeFrames) {
    struct Case {
        uint16_t channels, bits, blockAlign;
        int32_t frames;
    };
    // 65535 is the largest value the 16-bit field holds. The alignment of 7 puts every other frame
    // at an odd offset, and with 100 or 7 bytes a frame one buffer takes many frames, where 65535
    // lets it take few.
    const Case cases[] = {
        {2, 16, 65535, 3}, {1, 24, 65535, 2}, {2, 24, 100, 1400}, {1, 16, 7, 10000}};
    for (const Case& c : cases) {
        WaveFormat wide = waveFormat(1, c.channels, c.bits);
        wide.blockAlign = c.blockAlign;
        const int32_t sampleBytes = c.bits / 8;
        // Mono 16-bit values fit only up to frame 4680 (4680 * 7 + 1 = 32761). Later ones lose
        // their high bits in the file, so the frames compared below must stay within that.
        auto sampleOf = [](int32_t frame, int32_t channel) {
            return (frame * 7 + 1) * (channel == 0 ? 1 : -3);
        };
        std::vector<uint8_t> body;
        for (int32_t k = 0; k < c.frames; ++k) {
            std::vector<uint8_t> frame(c.blockAlign, 0xEE);
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                // Unsigned, so that the shifts take the two's complement bytes of a negative
                // value: -3 in 16 bits is stored as FD FF.
                const uint32_t value = static_cast<uint32_t>(sampleOf(k, ch));
                for (int32_t b = 0; b < sampleBytes; ++b) {
                    frame[ch * sampleBytes + b] = static_cast<uint8_t>(value >> (8 * b));
                }
            }
            body.insert(body.end(), frame.begin(), frame.end());
        }
        // One byte short of a frame, the longest tail that must still be ignored: with an
        // alignment of 7, 70006 bytes count as 10000 frames.
        body.insert(body.end(), c.blockAlign - 1, 0x11);  // a partial last frame
        // The alignment alone would not do as a name, since two cases use 65535.
        const std::string name = "-" + std::to_string(c.blockAlign) + "-" + std::to_string(c.bits);
        WaveFile wave;
        ASSERT_EQ(openWave(wave, RiffBuilder().fmt(wide).chunk("data", body), name),
                  WaveOpenResult::Ok);
        ASSERT_EQ(wave.countFrames(), c.frames);
        // Asks for more frames than a short file has, but for no more than two full reads' worth
        // of a long one.
        const int32_t asked = std::min(c.frames + 5, 2 * WaveFile::MaxFramesPerRead);
        const Block block = readAt(wave, 0, asked);
        ASSERT_EQ(block.count, std::min(c.frames, asked)) << c.blockAlign;
        const float scale = c.bits == 16 ? Scale16 : Scale24;
        for (int32_t k = 0; k < block.count; ++k) {
            ASSERT_EQ(block.left[k], sampleOf(k, 0) * scale) << c.blockAlign << " " << k;
            ASSERT_EQ(block.right[k], sampleOf(k, c.channels - 1) * scale) << c.blockAlign;
        }
        expectUntouchedFrom(block, block.count);
    }
}

}  // namespace

}  // namespace audio_modules

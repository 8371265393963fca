// WaveFile over a source whose reads fail where a test says.
#include <gtest/gtest.h>

#include <vector>

#include "FailingSource.h"
#include "RiffBuilder.h"
#include "WaveFile.h"

namespace audio_modules {

// Results print as their codes in failure messages.
void PrintTo(WaveOpenResult result, std::ostream* out) { *out << static_cast<int>(result); }

namespace {

constexpr int32_t FirstChunk = 12;
constexpr int32_t DataStart = 12 + 8 + 16 + 8;  // after the 16-byte "fmt " chunk

void fillStereo(FailingSource& file) {
    file.bytes = RiffBuilder().fmt({}).data16({100, -100, 200, -200}).bytes();
}

TEST(WaveFaultTest, AFailedChunkHeaderReadIsAReadError) {
    // The first header, and one after an accepted "fmt ".
    for (const int32_t failAt : {FirstChunk, DataStart - 8}) {
        FailingSource file;
        fillStereo(file);
        file.failFrom = failAt;
        file.failTo = failAt + 1;
        WaveFile wave;
        EXPECT_EQ(wave.open(file), WaveOpenResult::ReadError) << failAt;
    }
}

TEST(WaveFaultTest, AFailedFrameReadDeliversNothingAndWritesNothing) {
    FailingSource file;
    fillStereo(file);
    WaveFile wave;
    ASSERT_EQ(wave.open(file), WaveOpenResult::Ok);
    file.failFrom = DataStart;
    file.failTo = DataStart + 1;

    std::vector<float> left(4, 7.0f), right(4, 7.0f);
    wave.seekFrame(0);
    EXPECT_EQ(wave.readFrames(left.data(), right.data(), 4), 0);
    EXPECT_EQ(left, std::vector<float>(4, 7.0f));
    EXPECT_EQ(right, std::vector<float>(4, 7.0f));
}

TEST(WaveFaultTest, CountFramesGivesZeroWhenTheDataHeaderCannotBeReadAgain) {
    FailingSource file;
    fillStereo(file);
    WaveFile wave;
    ASSERT_EQ(wave.open(file), WaveOpenResult::Ok);
    file.failFrom = DataStart - 8;
    file.failTo = DataStart - 7;
    EXPECT_EQ(wave.countFrames(), 0);

    // The position is kept: the next read still starts at the first frame.
    file.failTo = file.failFrom;
    EXPECT_EQ(wave.countFrames(), 2);
    std::vector<float> left(2), right(2);
    ASSERT_EQ(wave.readFrames(left.data(), right.data(), 2), 2);
    EXPECT_EQ(left[0], 100 * 0x1.0004p-15f);
}

}  // namespace

}  // namespace audio_modules

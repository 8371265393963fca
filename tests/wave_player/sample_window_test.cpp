// SampleWindow over a small WAVE file: which frames each refill holds, forward and backward,
// fresh and carried on, and what a refill that finds no frame leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RiffBuilder.h"
#include "SampleWindow.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

constexpr int32_t Frames = 3000;
constexpr int32_t Capacity = SampleWindow::Capacity;

// Stereo 16-bit frames that all differ, the channels apart; `present` of `Frames` declared.
std::string writeFixture(const std::string& name, int32_t present = Frames) {
    std::vector<int16_t> samples;
    for (int32_t k = 0; k < present; ++k) {
        samples.push_back(static_cast<int16_t>(k * 7 - 12000));
        samples.push_back(static_cast<int16_t>(11000 - k * 5));
    }
    const std::string path = temporaryPath(name);
    EXPECT_TRUE(RiffBuilder().fmt(WaveFormat{}).data16(samples, int64_t{Frames} * 4).write(path));
    return path;
}

class SampleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = writeFixture("window.wav");
        ASSERT_EQ(file.openFile(path.c_str()), WaveOpenResult::Ok);
        // The frames as the reader decodes them, read apart from the window.
        WaveFile whole;
        ASSERT_EQ(whole.openFile(path.c_str()), WaveOpenResult::Ok);
        left.resize(Frames);
        right.resize(Frames);
        for (int32_t done = 0; done < Frames;) {
            const int32_t n = whole.readFrames(&left[done], &right[done], Frames - done);
            ASSERT_GT(n, 0);
            done += n;
        }
        ASSERT_TRUE(window.allocate());
    }

    // The window holds frames first to last, each at its own entry.
    void expectHolds(int32_t first, int32_t last, const std::string& what) {
        ASSERT_EQ(window.start(), first) << what;
        ASSERT_EQ(window.end(), last) << what;
        for (int32_t frame = first; frame <= last; ++frame) {
            ASSERT_EQ(window.left()[frame - first], left[frame]) << what << " frame " << frame;
            ASSERT_EQ(window.right()[frame - first], right[frame]) << what << " frame " << frame;
        }
    }

    WaveFile file;
    SampleWindow window;
    std::vector<float> left, right;
};

TEST_F(SampleWindowTest, ForwardRefillStartsAtTheFrame) {
    for (int32_t h : {0, 1, 1500, Frames - Capacity, Frames - 2}) {
        window.clear();
        ASSERT_EQ(window.refill(file, h, true), 0) << h;
        expectHolds(h, std::min(h + Capacity - 1, Frames - 1), "from " + std::to_string(h));
    }
}

TEST_F(SampleWindowTest, BackwardRefillEndsAfterTheFrame) {
    for (int32_t h : {Frames - 1, 2000, Capacity - 2, 500, 0}) {
        window.clear();
        const int32_t first = std::max(h - (Capacity - 2), 0);
        ASSERT_EQ(window.refill(file, h, false), h - first) << h;
        expectHolds(first, std::min(h + 1, Frames - 1), "to " + std::to_string(h));
    }
}

// Each refill that meets the window starts where the last one ended: the boundary frame is
// carried over, and the next read starts after it.
TEST_F(SampleWindowTest, RefillsCarryOnInBothDirections) {
    ASSERT_EQ(window.refill(file, 0, true), 0);
    while (window.end() < Frames - 1) {
        const int32_t h = window.end();
        ASSERT_EQ(window.refill(file, h, true), 0) << h;
        expectHolds(h, std::min(h + Capacity - 1, Frames - 1), "on from " + std::to_string(h));
    }

    ASSERT_EQ(window.refill(file, Frames - 1, false), Capacity - 2);
    while (window.start() > 0) {
        const int32_t h = window.start() - 1;
        const int32_t first = std::max(h - (Capacity - 2), 0);
        ASSERT_EQ(window.refill(file, h, false), h - first) << h;
        expectHolds(first, h + 1, "back from " + std::to_string(h));
    }
}

// At the last frame a forward continuation reads nothing more: the carried frame stays at
// entry 0 and silence follows it.
TEST_F(SampleWindowTest, LastFrameIsFollowedBySilence) {
    ASSERT_EQ(window.refill(file, Frames - 10, true), 0);
    ASSERT_EQ(window.end(), Frames - 1);
    ASSERT_EQ(window.refill(file, Frames - 1, true), 0);
    EXPECT_EQ(window.start(), Frames - 1);
    EXPECT_EQ(window.end(), Frames - 1);
    EXPECT_EQ(window.left()[0], left[Frames - 1]);
    EXPECT_EQ(window.right()[0], right[Frames - 1]);
    EXPECT_EQ(window.left()[1], 0.0f);
    EXPECT_EQ(window.right()[1], 0.0f);

    window.clear();
    ASSERT_EQ(window.refill(file, Frames - 1, false), Capacity - 2);
    EXPECT_EQ(window.end(), Frames - 1);
    EXPECT_EQ(window.left()[Capacity - 1], 0.0f);
    EXPECT_EQ(window.right()[Capacity - 1], 0.0f);
}

// Data that ends before its header says: a refill past the real end finds no frame and
// leaves the window empty, whatever it held before.
TEST_F(SampleWindowTest, RefillThatFindsNoFrameLeavesTheWindowEmpty) {
    constexpr int32_t present = 2000;
    WaveFile shorter;
    const std::string path = writeFixture("shorter.wav", present);
    ASSERT_EQ(shorter.openFile(path.c_str()), WaveOpenResult::Ok);
    for (bool forward : {true, false}) {
        for (int32_t h : {present, present + 500, Frames - 1}) {
            window.clear();
            ASSERT_GE(window.refill(shorter, 1500, forward), 0);
            ASSERT_GT(window.end(), window.start());
            EXPECT_EQ(window.refill(shorter, h, forward), -1) << h << " " << forward;
            EXPECT_EQ(window.end(), window.start()) << h << " " << forward;
        }
    }
    // The real last frame is still found, with silence after it.
    window.clear();
    ASSERT_EQ(window.refill(shorter, present - 1, true), 0);
    expectHolds(present - 1, present - 1, "the real last frame");
    EXPECT_EQ(window.left()[1], 0.0f);
}

}  // namespace

}  // namespace audio_modules

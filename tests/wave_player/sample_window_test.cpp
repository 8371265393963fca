// SampleWindow over a small WAVE file: which frames each refill holds, forward and backward,
// fresh and carried on, what a refill that finds no frame leaves, and how often play at the
// last frame reads the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MemorySource.h"
#include "RiffBuilder.h"
#include "SampleWindow.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

constexpr int32_t Frames = 3000;
constexpr int32_t Capacity = SampleWindow::Capacity;

// Stereo 16-bit frames that all differ, the channels apart; `present` of `Frames` declared.
std::vector<uint8_t> fixtureBytes(int32_t present = Frames) {
    std::vector<int16_t> samples;
    for (int32_t k = 0; k < present; ++k) {
        samples.push_back(static_cast<int16_t>(k * 7 - 12000));
        samples.push_back(static_cast<int16_t>(11000 - k * 5));
    }
    return RiffBuilder().fmt(WaveFormat{}).data16(samples, int64_t{Frames} * 4).bytes();
}

std::string writeFixture(const std::string& name, int32_t present = Frames) {
    const std::string path = temporaryPath(name);
    EXPECT_TRUE(writeBytes(path, fixtureBytes(present)));
    return path;
}

// Bytes in memory, each call on them counted: the system calls a file would make.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(const std::vector<uint8_t>& bytes) : memory_(bytes) {}

    int32_t read(void* buffer, int32_t bytes) override {
        ++reads;
        return memory_.read(buffer, bytes);
    }
    bool seek(int32_t offset) override {
        ++seeks;
        return memory_.seek(offset);
    }
    int32_t position() override {
        ++seeks;
        return memory_.position();
    }

    int32_t reads = 0;
    int32_t seeks = 0;  // position() too: a seek of a file

private:
    MemorySource memory_;
};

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

    // The window holds frames first to last, each at its own entry, silence from the frame
    // after the last one the file delivers.
    void expectHolds(int32_t first, int32_t last, const std::string& what,
                     int32_t delivered = Frames) {
        ASSERT_EQ(window.start(), first) << what;
        ASSERT_EQ(window.end(), last) << what;
        for (int32_t frame = first; frame <= last; ++frame) {
            const bool silent = frame >= delivered;
            ASSERT_EQ(window.left()[frame - first], silent ? 0.0f : left[frame])
                << what << " frame " << frame;
            ASSERT_EQ(window.right()[frame - first], silent ? 0.0f : right[frame])
                << what << " frame " << frame;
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
        expectHolds(h, std::min(h + Capacity - 1, Frames), "from " + std::to_string(h));
    }
}

TEST_F(SampleWindowTest, BackwardRefillEndsAfterTheFrame) {
    for (int32_t h : {Frames - 1, 2000, Capacity - 2, 500, 0}) {
        window.clear();
        const int32_t first = std::max(h - (Capacity - 2), 0);
        ASSERT_EQ(window.refill(file, h, false), h - first) << h;
        expectHolds(first, h + 1, "to " + std::to_string(h));
    }
}

// Each refill that meets the window starts where the last one ended: the boundary frame is
// carried over, and the next read starts after it.
TEST_F(SampleWindowTest, RefillsCarryOnInBothDirections) {
    ASSERT_EQ(window.refill(file, 0, true), 0);
    while (window.end() < Frames - 1) {
        const int32_t h = window.end();
        ASSERT_EQ(window.refill(file, h, true), 0) << h;
        expectHolds(h, std::min(h + Capacity - 1, Frames), "on from " + std::to_string(h));
    }

    ASSERT_EQ(window.refill(file, Frames - 1, false), Capacity - 2);
    while (window.start() > 0) {
        const int32_t h = window.start() - 1;
        const int32_t first = std::max(h - (Capacity - 2), 0);
        ASSERT_EQ(window.refill(file, h, false), h - first) << h;
        expectHolds(first, h + 1, "back from " + std::to_string(h));
    }
}

// A read that meets the end of the file ends the window on silence after the last frame, so
// that the window holds every position up to the frame after it. A forward continuation from
// a window that ends on the last frame reads nothing more and carries that frame to entry 0.
TEST_F(SampleWindowTest, LastFrameIsHeldWithSilenceAfterIt) {
    ASSERT_EQ(window.refill(file, Frames - Capacity, true), 0);
    ASSERT_EQ(window.end(), Frames - 1);
    ASSERT_FALSE(window.holds(Frames - 1));
    ASSERT_EQ(window.refill(file, Frames - 1, true), 0);
    expectHolds(Frames - 1, Frames, "carried on");
    EXPECT_TRUE(window.holds(Frames - 1));
    EXPECT_TRUE(window.holds(Frames - 0.25));
    EXPECT_FALSE(window.holds(Frames));
    // The silence is no frame to carry on from: past it lies nothing.
    EXPECT_EQ(window.refill(file, Frames, true), -1);

    window.clear();
    ASSERT_EQ(window.refill(file, Frames - 1, false), Capacity - 2);
    expectHolds(Frames - Capacity + 1, Frames, "backward");
    EXPECT_TRUE(window.holds(Frames - 0.25));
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
    expectHolds(present - 1, present, "the real last frame", present);
}

// Play at the file's last frame, with any loop, as the play loops fetch: from the window
// while it holds the position, silence outside the file, else a refill. The samples are the
// file's, silence after its last frame, and each window the play meets is read once.
TEST_F(SampleWindowTest, PlayAtTheLastFrameReadsEachWindowOnce) {
    constexpr double last = Frames - 1;
    struct Case {
        const char* what;
        double first, step;
        double loopStart, loopEnd;  // wrapped as the repeat loop does, before the fetch
        int32_t windows;
    };
    const Case cases[] = {
        {"no loop at the last frame", last, 1.0, last, last, 1},
        {"no loop at the last frame, backward", last, -1.0, last, last, 1},
        {"a loop to one frame past the file", last - 2.0, 0.75, last - 2.0, Frames, 1},
        {"the same backward", Frames, -0.75, last - 2.0, Frames, 1},
        {"parked between the last frame and silence", last + 0.5, 0.0, 0.0, Frames, 1},
        {"on into the last frame from the window before", last - Capacity - 10.0, 1.0, last, last,
         2},
    };
    const std::vector<uint8_t> bytes = fixtureBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingSource source(bytes);
        WaveFile wave;
        ASSERT_EQ(wave.open(source), WaveOpenResult::Ok);
        window.clear();
        source.reads = source.seeks = 0;
        const bool forward = c.step >= 0.0;
        double position = c.first;
        for (int32_t j = 0; j < 4096; ++j, position += c.step) {
            if (forward ? position >= c.loopEnd : position <= c.loopStart) {
                position = forward ? c.loopStart : c.loopEnd;
            }
            float l = 0.0f, r = 0.0f;
            if (window.holds(position)) {
                window.read(position, l, r);
            } else if (position >= 0.0 && position < Frames) {
                const int32_t h = static_cast<int32_t>(position);
                const int32_t entry = window.refill(wave, h, forward);
                ASSERT_GE(entry, 0) << position;
                SampleWindow::interpolate(window.left(), window.right(), entry, position - h, l, r);
            }
            const int32_t k = static_cast<int32_t>(position);
            const double fraction = position - k;
            auto expected = [&](const std::vector<float>& channel) {
                if (k >= Frames) return 0.0f;
                const double low = channel[k];
                const double high = k + 1 < Frames ? channel[k + 1] : 0.0;
                return static_cast<float>(low + (high - low) * fraction);
            };
            ASSERT_EQ(l, expected(left)) << "sample " << j << " at " << position;
            ASSERT_EQ(r, expected(right)) << "sample " << j << " at " << position;
        }
        EXPECT_EQ(source.reads, c.windows);
        EXPECT_LE(source.seeks, c.windows);
    }
}

}  // namespace

}  // namespace audio_modules

// Files longer than the 1024-frame window, played through it in both directions: every
// sample must be the file's own, interpolated where the position falls between frames.
#include "PlayerFixture.h"

namespace audio_modules {

namespace player {
namespace {

constexpr int16_t Fwd = 0, Rev = 1;

class WavePlayerCacheTest : public WavePlayerTest {
protected:
    // A once-through player of the file, rewound to its end when playing in reverse.
    std::unique_ptr<ModuleFrameHost> playerOf(const std::string& path, int16_t direction) {
        auto host = playerFor(path, 0);
        host->setChoice(Direction, direction);
        host->sendStatus(Direction, PinStatus::Changed);
        host->fill(Gate, 1.0f);
        host->block(Rewind)[0] = 1.0f;
        host->process(0, 1);  // the rewind sample, played from the rewind position
        host->block(Rewind)[0] = 0.0f;
        host->setClock(0);
        return host;
    }
};

// What a once-through play from one end at `speed` outputs, sample by sample, and the
// number of samples that play.
void expectPlayed(const Track& track, const Outputs& out, const Outputs& first, double speed,
                  int16_t direction, const std::string& what) {
    const double last = track.frames() - 1;
    const double step = direction == Fwd ? speed : -speed;
    double position = direction == Fwd ? 0.0 : last;
    for (size_t j = 0; j <= out.left.size(); ++j, position += step) {
        const bool plays = position >= 0.0 && position <= last;
        const float left = j == 0 ? first.left[0] : out.left[j - 1];
        const float right = j == 0 ? first.right[0] : out.right[j - 1];
        ASSERT_EQ(left, plays ? track.leftAt(position) : 0.0f) << what << " sample " << j;
        ASSERT_EQ(right, plays ? track.rightAt(position) : 0.0f) << what << " sample " << j;
    }
}

Outputs firstSample(ModuleFrameHost& host) {
    Outputs first;
    first.left = {host.block(OutputL)[0]};
    first.right = {host.block(OutputR)[0]};
    return first;
}

// Rates give exact speeds: the file's rate over the host's 44100 Hz.
TEST_F(WavePlayerCacheTest, LongFilePlaysThroughTheWindowAtAnySpeed) {
    const Track track = makeTrack(5000);
    for (uint32_t rate : {11025u, 22050u, 44100u, 66150u, 88200u, 154350u}) {
        const double speed = rate / 44100.0;
        const std::string path = writeTrack("long" + std::to_string(rate) + ".wav", track, rate);
        for (int16_t direction : {Fwd, Rev}) {
            auto host = playerOf(path, direction);
            const Outputs first = firstSample(*host);
            const Outputs out = render(*host, static_cast<int32_t>(5000 / speed) + 10);
            expectPlayed(track, out, first, speed, direction,
                         std::to_string(speed) + (direction == Fwd ? " fwd" : " rev"));
        }
    }
}

// At the recorded speed every frame plays exactly once, in order, the first and the last
// included, whatever the length against the window (1023·k + 1 frames end on a carried frame).
TEST_F(WavePlayerCacheTest, EveryFrameOnceAtTheRecordedSpeed) {
    for (int32_t frames : {1, 2, 1023, 1024, 1025, 2046, 2047, 3070, 3500}) {
        const Track track = makeTrack(frames);
        const std::string path = writeTrack("once" + std::to_string(frames) + ".wav", track);
        for (int16_t direction : {Fwd, Rev}) {
            auto host = playerOf(path, direction);
            const Outputs first = firstSample(*host);
            const Outputs out = render(*host, frames + 5);
            expectPlayed(track, out, first, 1.0, direction,
                         std::to_string(frames) + (direction == Fwd ? " fwd" : " rev"));
            // The end of the file stays where it was: "File Pos" past the last frame.
            const double beyond = direction == Fwd ? frames : -1.0;
            const float expected = frames > 1 ? static_cast<float>(beyond / (frames - 1)) : 0.0f;
            EXPECT_FLOAT_EQ(out.filePos.back(), expected) << frames;
        }
    }
}

// A load empties the window: the new file starts with its own first frame, not with what
// the window's last entry held of the previous file.
TEST_F(WavePlayerCacheTest, LoadStartsFromTheNewFilesFirstFrame) {
    const Track before = makeTrack(3000);
    Track after = makeTrack(1500);
    std::reverse(after.left.begin(), after.left.end());
    std::reverse(after.right.begin(), after.right.end());
    auto host = playerOf(writeTrack("before.wav", before), Fwd);
    render(*host, 2100);

    load(*host, writeTrack("after.wav", after));
    host->fill(Gate, 1.0f);
    const Outputs out = render(*host, 1510);
    for (int32_t j = 0; j < 1510; ++j) {
        ASSERT_EQ(out.left[j], j < 1500 ? after.leftAt(j) : 0.0f) << j;
        ASSERT_EQ(out.right[j], j < 1500 ? after.rightAt(j) : 0.0f) << j;
    }
}

// Turning round in the middle of a window, and again, reads on through the window in the new
// direction.
TEST_F(WavePlayerCacheTest, DirectionChangesReadOnInTheNewDirection) {
    const Track track = makeTrack(4000);
    for (uint32_t rate : {22050u, 44100u, 66150u}) {
        const double speed = rate / 44100.0;
        auto host = playerOf(writeTrack("turn.wav", track, rate), Fwd);
        std::vector<float> left = {host->block(OutputL)[0]};
        auto play = [&](int32_t count) {
            const Outputs out = render(*host, count);
            left.insert(left.end(), out.left.begin(), out.left.end());
        };
        play(1700);
        host->setChoice(Direction, Rev);
        host->sendStatus(Direction, PinStatus::Changed);
        play(1200);
        host->setChoice(Direction, Fwd);
        host->sendStatus(Direction, PinStatus::Changed);
        play(2500);

        double position = 0.0;
        for (size_t j = 0; j < left.size(); ++j) {
            const bool plays = position >= 0.0 && position <= 3999.0;
            ASSERT_EQ(left[j], plays ? track.leftAt(position) : 0.0f) << speed << " " << j;
            position += j <= 1700 || j > 2900 ? speed : -speed;
        }
    }
}

// A file whose data ends before its header says plays to the real end, its last frame
// fading towards the silence after it, then is silent; the file is taken to end there, and
// "File Pos" follows the shorter file.
TEST_F(WavePlayerCacheTest, DataShorterThanDeclaredEndsAtTheRealEnd) {
    const Track track = makeTrack(2000);
    std::vector<int16_t> samples;
    for (int32_t k = 0; k < track.frames(); ++k) {
        samples.push_back(track.left[k]);
        samples.push_back(track.right[k]);
    }
    for (uint32_t rate : {44100u, 22050u}) {
        const double speed = rate / 44100.0;
        WaveFormat format;
        format.rate = rate;
        const std::string path = temporaryPath("short.wav");
        ASSERT_TRUE(RiffBuilder().fmt(format).data16(samples, 3000 * 4).write(path));

        auto host = playerOf(path, Fwd);
        const int32_t count = static_cast<int32_t>(2999 / speed);  // up to the declared end
        const Outputs out = render(*host, count);
        for (int32_t j = 1; j <= count; ++j) {
            const double position = j * speed;
            ASSERT_EQ(out.left[j - 1], position < 2000 ? track.leftAt(position) : 0.0f)
                << speed << " " << j;
            const double scale = position < 2000 ? 1.0 / 2999.0 : 1.0 / 1999.0;
            ASSERT_FLOAT_EQ(out.filePos[j - 1], static_cast<float>((position + speed) * scale))
                << speed << " " << j;
        }

        // Backwards from the declared end: silence down to the real end, then the file.
        auto back = playerOf(path, Rev);
        const Outputs reverse = render(*back, count);
        for (int32_t j = 1; j <= count; ++j) {
            const double position = 2999 - j * speed;
            ASSERT_EQ(reverse.left[j - 1], position < 2000 ? track.leftAt(position) : 0.0f)
                << speed << " " << j;
        }
    }
}

// A mono file delivers its frames on both outputs.
TEST_F(WavePlayerCacheTest, MonoFilePlaysOnBothOutputs) {
    const Track track = makeTrack(1500);
    WaveFormat format;
    format.channels = 1;
    const std::string path = temporaryPath("mono.wav");
    ASSERT_TRUE(RiffBuilder().fmt(format).data16(track.left).write(path));
    auto host = playerOf(path, Rev);
    const Outputs out = render(*host, 1499);
    for (int32_t j = 0; j < 1499; ++j) {
        ASSERT_EQ(out.left[j], track.leftAt(1498 - j)) << j;
        ASSERT_EQ(out.right[j], track.leftAt(1498 - j)) << j;
    }
}

}  // namespace
}  // namespace player

}  // namespace audio_modules

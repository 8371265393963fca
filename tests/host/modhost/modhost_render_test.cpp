// What render makes of a chain that does not say everything: its length from the file the
// first stage plays, the roles of pins named like signals, the file pins of other readers.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FolderTest.h"
#include "RunCommand.h"

namespace audio_modules {
namespace {

namespace fs = std::filesystem;

// Runs modhost render through the shell and checks what it settles by itself when the arguments
// leave something open. Sound carries interleaved samples between writeSound, which makes 16-bit
// inputs, and readSound, which loads what was rendered. ModhostRenderTest::render quotes each
// argument, puts the program and the subcommand in front and returns the result. The tests then
// compare exit codes, sample counts and values, and often the whole of standard error, where the
// chosen length and its reason are told.
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

void writeSound(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a helper ends the helper alone; the calling test goes on without the file.
    ASSERT_NE(file, nullptr);
    // sf_writef_float counts frames, not samples, hence the division: 60000 stereo samples are
    // 30000 frames.
    sf_writef_float(file, sound.samples.data(), sound.samples.size() / sound.channels);
    // Closing completes the header, so it has to happen before modhost opens the file.
    sf_close(file);
}

Sound readSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound sound;
    // A file that cannot be opened gives a Sound with rate 0 and no samples and records no failure
    // here, so the caller's own checks have to notice.
    if (file == nullptr) return sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class ModhostRenderTest : public FolderTest {
protected:
    ModhostRenderTest() : FolderTest("modhost-render-test") {}

    std::string file(const std::string& name) const { return (folder / name).string(); }

    Result render(const std::vector<std::string>& args) const {
        std::string line = quoted(MODHOST_PATH) + " render";
        for (const std::string& arg : args) line += " " + quoted(arg);
        return runCommand(line, folder);
    }
};

// Without -l and -i the player's whole file, at the render's rate, however many stages follow.
TEST_F(ModhostRenderTest, APlayerChainRendersTheWholeFile) {
    Sound song;
    song.rate = 22050;
    song.channels = 2;
    // 30000 frames at 22050 Hz last 1.361 s. Rendered at 44100 Hz that makes 60000 frames, or
    // 120000 stereo samples, as checked below.
    song.samples.assign(2 * 30000, 0.25f);
    writeSound(file("song.wav"), song);
    const std::string wave = "Wave File in=" + file("song.wav");
    const std::vector<std::string> chains[] = {
        {"wave_player", wave, "Gate=5"},
        {"wave_player", wave, "Gate=5", "soft_distortion", "Shape=7", "band_equalizer",
         "Mid Gain=6"},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.back());
        std::vector<std::string> args = {"-o", file("out.wav")};
        args.insert(args.end(), chain.begin(), chain.end());
        const Result result = render(args);
        ASSERT_EQ(result.code, 0) << result.err;
        const Sound out = readSound(file("out.wav"));
        EXPECT_EQ(out.rate, 44100);
        EXPECT_EQ(out.samples.size(), 2u * 60000u);
        // The whole text is compared, so the longer chain must report the same length and add no
        // warning of its own.
        EXPECT_EQ(result.err, "modhost: rendering 1.361 s, the length of " + file("song.wav") +
                                  " at its own speed, which wave_player plays; -l sets another "
                                  "length\n");
    }
}

TEST_F(ModhostRenderTest, NothingToTellTheLengthIsAUsageErrorSayingWhatToGive) {
    // Neither chain tells a length: the first has no player and no input, the second a player
    // whose file is missing. Each expected message names the option that would supply it.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"soft_distortion", "Signal In=1"},
         "modhost: nothing tells how long to render: soft_distortion plays no file and no "
         "--input feeds it; give -l SECONDS or -i FILE\n"},
        {{"wave_player", "Wave File in=" + file("gone.wav")},
         "modhost: wave_player cannot play " + file("gone.wav") +
             " (pin \"Wave File in\"): no such file, so it tells no length: give -l SECONDS\n"},
    };
    for (const auto& [chain, said] : cases) {
        std::vector<std::string> args = {"-o", file("out.wav")};
        args.insert(args.end(), chain.begin(), chain.end());
        const Result result = render(args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, said);
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
}

// At the speed Pitch sets, the render ends where the player reaches the file's end: its last
// frames still sound, and a render 10 ms longer ends in silence (Repeat=Off).
TEST_F(ModhostRenderTest, APlayerChainFollowsThePitchItIsGiven) {
    Sound song;
    song.rate = 22050;
    song.channels = 1;
    // 22050 frames at 22050 Hz are exactly one second, so each expected length below is one
    // divided by the mean speed.
    song.samples.assign(22050, 0.25f);
    writeSound(file("song.wav"), song);
    const std::string wave = "Wave File in=" + file("song.wav");
    const std::pair<std::string, std::string> cases[] = {
        {"Pitch=6", "0.500 s"},        // twice as fast
        {"Pitch=4", "2.000 s"},        // half as fast
        {"Pitch=4:6", "0.924 s"},      // 1 / mean of 2^(v - 5) over the ramp: 2 ln 2 / 1.5
        {"Pitch=5,6@0.5", "0.750 s"},  // half the file at its own speed, the rest twice as fast
    };
    for (const auto& [pitch, seconds] : cases) {
        SCOPED_TRACE(pitch);
        const Result result =
            render({"-o", file("out.wav"), "wave_player", wave, "Gate=5", "Repeat=Off", pitch});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "modhost: rendering " + seconds + ", the length of " +
                                  file("song.wav") +
                                  " at the speed its Pitch setting gives, which wave_player "
                                  "plays; -l sets another length\n");
        const Sound out = readSound(file("out.wav"));
        // The check below steps back 128 samples from the end, so there must be at least that
        // many. In stereo they are the last 64 frames, about 1.5 ms.
        ASSERT_GT(out.samples.size(), 128u);
        EXPECT_TRUE(std::any_of(out.samples.end() - 128, out.samples.end(),
                                [](float sample) { return sample != 0.0f; }));
        // Samples over two channels over the rate give seconds: 44100 samples are 0.5 s, and the
        // longer render then asks for 0.51 s.
        const double longer = out.samples.size() / 2 / 44100.0 + 0.01;
        ASSERT_EQ(render({"-o", file("longer.wav"), "-l", std::to_string(longer), "wave_player",
                          wave, "Gate=5", "Repeat=Off", pitch})
                      .code,
                  0);
        const Sound tail = readSound(file("longer.wav"));
        EXPECT_EQ(tail.samples.back(), 0.0f);
    }
    // At -20 the speed is 2^-25, so one second of file would last over 33 million seconds and the
    // cap of 3600 s takes effect. The rate of 1000 Hz keeps that to 3.6 million frames, where
    // 44100 Hz would make 158.76 million.
    const Result capped = render({"-o", file("out.wav"), "-r", "1000", "-b", "4096", "wave_player",
                                  wave, "Gate=5", "Pitch=-20"});
    EXPECT_NE(capped.err.find("rendering 3600.000 s"), std::string::npos) << capped.err;
    EXPECT_NE(capped.err.find("cut to 3600 s"), std::string::npos) << capped.err;
}

// "Gain In" is the gain's control, not a second signal input, unless the stage says so.
TEST_F(ModhostRenderTest, AControlNamedLikeAnInputIsWiredAsTold) {
    const Sound in{44100, 1, {0.5f, -0.25f, 0.75f, 0.0f, -0.5f}};
    writeSound(file("in.wav"), in);
    // The input is read back because 16-bit storage rounds the values written. The expected output
    // is computed from what the file really holds.
    const Sound input = readSound(file("in.wav"));
    // words follow the module on the command line. squared is true where the input feeds "Gain In"
    // as well, so that each sample is multiplied by itself.
    const struct {
        std::vector<std::string> words;
        bool squared;
    } cases[] = {
        {{}, false},
        {{"Gain In:=control"}, false},
        {{"Gain In:=signal"}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.squared);
        // Float output keeps the products unrounded, which is what lets the loop below compare for
        // exact equality.
        std::vector<std::string> args = {
            "-f", "float", "-i", file("in.wav"), "-o", file("out.wav"), GAIN_IN_MODULE_PATH};
        args.insert(args.end(), test.words.begin(), test.words.end());
        const Result result = render(args);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const Sound out = readSound(file("out.wav"));
        // Equal sizes are required before the loop, which indexes both sounds with the same i.
        ASSERT_EQ(out.samples.size(), input.samples.size());
        for (size_t i = 0; i < out.samples.size(); ++i) {
            const float x = input.samples[i];
            EXPECT_EQ(out.samples[i], test.squared ? x * x : x) << i;
        }
    }
    // The third role, file, is known to modhost but not allowed for this pin, so it is refused as
    // a usage error.
    const Result refused =
        render({"-i", file("in.wav"), "-o", file("out.wav"), GAIN_IN_MODULE_PATH, "Gain In:=file"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("its role is signal or control, not \"file\""), std::string::npos)
        << refused.err;
    const Result help = runCommand(quoted(MODHOST_PATH) + " render --help", folder);
    EXPECT_NE(help.out.find("PIN:=ROLE"), std::string::npos);
}

// A file pin whose extension is not wav is held only to being a regular file that is there.
TEST_F(ModhostRenderTest, AFilePinOfAnotherReaderIsNotCheckedAsWave) {
    std::ofstream(file("preset.txt")) << "gain 3\n";
    Sound in{44100, 1, std::vector<float>(100, 0.5f)};
    writeSound(file("in.wav"), in);
    const struct {
        std::string path;
        const char* warning;  // empty: none
    } cases[] = {
        {file("preset.txt"), ""},
        {file("none.txt"), "cannot play"},
    };
    for (const auto& test : cases) {
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(test.path + (strict ? " --strict" : ""));
            std::vector<std::string> args = {"-i",
                                             file("in.wav"),
                                             "-o",
                                             file("out.wav"),
                                             GAIN_IN_MODULE_PATH,
                                             "Preset=" + test.path};
            // render() has already put the subcommand in front, so the first place in args is
            // right behind it.
            if (strict) args.insert(args.begin(), "--strict");
            const Result result = render(args);
            if (*test.warning == '\0') {
                EXPECT_EQ(result.code, 0) << result.err;
                EXPECT_EQ(result.err, "");
            } else {
                // A missing file is a warning with exit code 0 in a plain run and a failure with
                // exit code 2 under --strict.
                EXPECT_EQ(result.code, strict ? 2 : 0);
                EXPECT_NE(result.err.find("no such file"), std::string::npos) << result.err;
                EXPECT_EQ(lines(result.err), 1u) << result.err;
            }
            // Each round starts without an output. Where the strict run wrote none, remove returns
            // false and does not throw.
            fs::remove(file("out.wav"));
        }
    }
}

}  // namespace
}  // namespace audio_modules

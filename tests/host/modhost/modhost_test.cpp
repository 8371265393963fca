// modhost as a user runs it: the built program on the built libraries, its output read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "DitherSequence.h"
#include "FolderTest.h"
#include "ProjectModule.h"
#include "RunCommand.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

// Runs the built modhost through the shell and checks the exit codes, messages and files of its
// info, render, plot, validate and demo subcommands. modhost() quotes the arguments for
// runCommand, and ModhostTest::run ties it to the fixture's folder. Inputs are made with
// writeSound and outputs loaded with readSound, so libsndfile serves as the reference for audio;
// xmllint, jq and sox do the same for drawings, reports and streams. Some tests drive a module
// directly through the host core and compare the numbers with what modhost gave. Many also check
// that a refused or broken-off render leaves no output behind and an existing target as it was.
Result modhost(const std::vector<std::string>& args, const fs::path& folder) {
    std::string line = quoted(MODHOST_PATH);
    for (const std::string& arg : args) line += " " + quoted(arg);
    return runCommand(line, folder);
}

struct Sound {
    int rate = 44100;
    int channels = 1;
    std::vector<float> samples;  // interleaved

    size_t frames() const { return samples.size() / channels; }
    // Picks one channel out of the interleaved samples, so channel must be below channels. Taking
    // at least 1 as the divisor makes an empty sound give 0 and not 0 / 0.
    double rms(int channel) const {
        double sum = 0.0;
        for (size_t i = 0; i < frames(); ++i) sum += std::pow(samples[i * channels + channel], 2);
        return std::sqrt(sum / std::max<size_t>(frames(), 1));
    }
};

void writeSound(const fs::path& path, const Sound& sound, int format) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    // The caller passes the sample format alone, such as SF_FORMAT_PCM_16; the container is WAV in
    // each case.
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_writef_float(file, sound.samples.data(), sound.frames());
    sf_close(file);
}

Sound readSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound sound;
    EXPECT_NE(file, nullptr) << path;
    // ASSERT needs a function returning void, so the failure is recorded with EXPECT and the
    // function leaves by hand. The caller then gets a Sound with no samples.
    if (file == nullptr) return sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.samples.resize(info.frames * info.channels);
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// Two detuned sines, left and right.
Sound stereoSines(size_t frames, double amplitude) {
    Sound sound;
    sound.channels = 2;
    for (size_t i = 0; i < frames; ++i) {
        // At 44100 Hz these steps are about 218 Hz on the left and 330 Hz on the right. The
        // different pitch and phase make swapped or mixed channels show up in a comparison.
        sound.samples.push_back(static_cast<float>(amplitude * std::sin(i * 0.031)));
        sound.samples.push_back(static_cast<float>(amplitude * std::sin(i * 0.047 + 1.0)));
    }
    return sound;
}

class ModhostTest : public FolderTest {
protected:
    ModhostTest() : FolderTest("modhost-test") {}

    Result run(const std::vector<std::string>& args) { return modhost(args, folder); }
    fs::path file(const std::string& name) const { return folder / name; }

    // A stereo 16-bit file for the wave player.
    fs::path playerFixture() {
        const fs::path path = file("fixture.wav");
        // 22050 frames at the default 44100 Hz are half a second. The depth matters: the player
        // reads 16- and 24-bit PCM, and a float file would play as silence with a warning.
        writeSound(path, stereoSines(22050, 0.5), SF_FORMAT_PCM_16);
        return path;
    }
};

TEST_F(ModhostTest, InfoShowsIdentificationAndEveryPin) {
    struct Case {
        const char* module;
        const char* identifier;
        const char* frame;
        int pins;
        const char* pinLine;  // words of one pin's row, in order
    };
    const Case cases[] = {
        {"soft_distortion", "KV_Mellowclip", "module", 4, "Shape in audio 5 V control"},
        {"wave_player", "KV_Reelcaster2+", "module", 16,
         "Direction in enumeration Fwd choices Fwd,Rev"},
        {"band_equalizer", "M-PentaEq5", "event list", 17,
         "Low Gain in audio 0 V range -24 to 24 V control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const Result result = run({"info", c.module});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_NE(result.out.find("identifier  " + std::string(c.identifier) + "\n"),
                  std::string::npos);
        EXPECT_NE(result.out.find("frame       " + std::string(c.frame)), std::string::npos);
        // Skips the six characters of the heading line, with its two line breaks, so that the
        // stream starts at the table itself.
        std::istringstream lines(result.out.substr(result.out.find("\npins\n") + 6));
        std::string line;
        std::getline(lines, line);  // the table's heading
        int rows = 0;
        bool found = false;
        // Each row is split into words and joined again with single spaces, so the widths of the
        // columns do not matter. The first word is taken off before that and must equal the row's
        // number, counted from 0. After the loop, rows is the number of pins.
        for (; std::getline(lines, line); ++rows) {
            std::istringstream words(line);
            std::string word, joined;
            words >> word;  // the position
            EXPECT_EQ(word, std::to_string(rows));
            while (words >> word) joined += (joined.empty() ? "" : " ") + word;
            found = found || joined == c.pinLine;
        }
        EXPECT_EQ(rows, c.pins);
        EXPECT_TRUE(found) << result.out;
    }
}

// Longer than modhost's file buffers and rendered past the input's end, where silence follows.
TEST_F(ModhostTest, RenderOfDistortionEqualsTheHostCoreSampleForSample) {
    constexpr int Block = 128;
    // A quarter second at 44100 Hz. It is 86 blocks of 128 and one of 17, so the short last block
    // is covered too.
    constexpr size_t Frames = 11025;       // -l 0.25
    Sound input = stereoSines(7000, 0.3);  // not a whole number of blocks
    // The step of 7 is odd, so it hits the two channels in turn. The factor turns those samples
    // over and raises them to as much as 0.75, which gives the distortion jumps to work on.
    for (size_t i = 0; i < input.samples.size(); i += 7) input.samples[i] *= -2.5f;
    writeSound(file("in.wav"), input, SF_FORMAT_FLOAT);
    const Result result =
        run({"render", "-i", file("in.wav"), "-l", "0.25", "-b", std::to_string(Block), "-f",
             "float", "-o", file("out.wav"), "soft_distortion", "Shape=7", "Limit=4"});
    ASSERT_EQ(result.code, 0) << result.err;
    const Sound rendered = readSound(file("out.wav"));
    ASSERT_EQ(rendered.channels, 2);
    ASSERT_EQ(rendered.frames(), Frames);

    const auto library = openProjectModule("soft_distortion");
    ASSERT_NE(library, nullptr);
    HostOptions options;
    options.blockSize = Block;
    // The module handles one channel, so a stereo render must equal two separate instances, each
    // fed its own channel and starting from a fresh state.
    for (int channel = 0; channel < 2; ++channel) {
        auto host = createInstance(*library, options);
        ASSERT_NE(host, nullptr);
        host->open();
        // Settings in volts become a tenth of that in the host core: Shape=7 is 0.7 on pin 1 and
        // Limit=4 is 0.4 on pin 2. Pin 0 is the signal input and pin 3 the output.
        host->fill(1, 0.7f);
        host->fill(2, 0.4f);
        // The input is marked as streaming, since it carries a new value in each sample; the two
        // settings hold one value for the whole run and are marked as changed once.
        host->sendStatus(0, PinStatus::Streaming);
        host->sendStatus(1, PinStatus::Changed);
        host->sendStatus(2, PinStatus::Changed);
        for (size_t done = 0; done < Frames; done += Block) {
            // The last block is cut to the frames that remain: after 86 full blocks 11025 - 11008
            // = 17 are left.
            const int32_t count = static_cast<int32_t>(std::min<size_t>(Block, Frames - done));
            for (int32_t i = 0; i < count; ++i) {
                const size_t frame = done + i;
                // The input ends at frame 7000, inside a block, and zeros follow from there to the
                // end of the render, as modhost has to feed them.
                host->block(0)[i] =
                    frame < input.frames() ? input.samples[frame * 2 + channel] : 0.0f;
            }
            host->run(count);
            for (int32_t i = 0; i < count; ++i) {
                // Compared without a tolerance: modhost may add no rounding of its own between the
                // module and the float file.
                ASSERT_EQ(rendered.samples[(done + i) * 2 + channel], host->block(3)[i])
                    << "channel " << channel << ", frame " << done + i;
            }
        }
    }

    // The expected summary is worked out from the samples in the file, so the reported peak has to
    // agree with what was really written.
    float peak = 0.0f;
    for (float sample : rendered.samples) peak = std::max(peak, std::fabs(sample));
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  ": 0.250 s, 2 channels at 44100 Hz, WAV, 32-bit float, peak %.4f (%.1f dBFS)\n",
                  peak, 20.0 * std::log10(peak));
    EXPECT_NE(result.out.find(file("out.wav").string() + summary), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("stage 1 soft_distortion"), std::string::npos) << result.out;
}

TEST_F(ModhostTest, ChainOfAllThreeEqualsItsStagesRenderedOneByOne) {
    const std::string wave = "Wave File in=" + playerFixture().string();
    const std::vector<std::string> player = {"wave_player", wave, "Gate=5:5", "Pitch=4:6"};
    const std::vector<std::string> distortion = {"soft_distortion", "Shape=6"};
    const std::vector<std::string> equalizer = {"band_equalizer", "Mid Gain=9", "Hi Gain=-6"};
    // Builds one render: the caller's options, then the shared ones, then the stages. One block
    // size throughout keeps the control values equal between the renders, and float files pass
    // samples from one render to the next without rounding.
    auto render = [&](std::vector<std::string> args, const std::vector<std::string>& stages) {
        for (const char* word : {"-b", "200", "-f", "float"}) args.push_back(word);
        args.insert(args.begin(), "render");
        args.insert(args.end(), stages.begin(), stages.end());
        const Result result = run(args);
        EXPECT_EQ(result.code, 0) << result.err;
    };
    std::vector<std::string> all = player;
    all.insert(all.end(), distortion.begin(), distortion.end());
    all.insert(all.end(), equalizer.begin(), equalizer.end());
    // The chain and its first stage both get -l 1, since the Pitch ramp is spread over the length
    // of the render. The later stages need no length and take it from their input file.
    render({"-l", "1", "-o", file("chain.wav")}, all);
    render({"-l", "1", "-o", file("1.wav")}, player);
    render({"-i", file("1.wav"), "-o", file("2.wav")}, distortion);
    render({"-i", file("2.wav"), "-o", file("3.wav")}, equalizer);

    const Sound chain = readSound(file("chain.wav"));
    const Sound staged = readSound(file("3.wav"));
    ASSERT_EQ(chain.channels, 2);
    ASSERT_EQ(chain.frames(), 44100u);
    // Two silent files would also be equal, so the chain has to be heard in both channels before
    // the comparison means something.
    EXPECT_GT(chain.rms(0), 0.01);
    EXPECT_GT(chain.rms(1), 0.01);
    ASSERT_EQ(chain.samples.size(), staged.samples.size());
    for (size_t i = 0; i < chain.samples.size(); ++i) {
        ASSERT_EQ(chain.samples[i], staged.samples[i]) << "sample " << i;
    }
}

TEST_F(ModhostTest, RampRunsFromItsFirstToItsLastValue) {
    // The ramp drives the signal input itself, with no input file. -10 to 10 V is -1 to 1 in
    // samples, and 0.1 s is 4410 frames.
    const Result result = run({"render", "-l", "0.1", "-f", "float", "-o", file("ramp.wav"),
                               "soft_distortion", "Signal In=-10:10", "Shape=10", "Limit=10"});
    ASSERT_EQ(result.code, 0) << result.err;
    const Sound ramp = readSound(file("ramp.wav"));
    ASSERT_EQ(ramp.frames(), 4410u);
    for (size_t i = 0; i < ramp.frames(); ++i) {
        // Dividing by one less than the number of frames puts both ends on the ramp: frame 0 is -1
        // and frame 4409 is exactly 1. Dividing by 4410 would never reach the last value.
        const float x = static_cast<float>(-1.0 + 2.0 * i / (ramp.frames() - 1));
        ASSERT_NEAR(ramp.samples[i], std::tanh(10.0 * x), 1e-3) << "frame " << i;
    }
}

TEST_F(ModhostTest, ChoicesGoByNameOrNumber) {
    const std::string wave = "Wave File in=" + playerFixture().string();
    auto render = [&](const std::string& name, const std::string& direction) {
        const Result result =
            run({"render", "-l", "0.3", "-f", "float", "-o", file(name), "wave_player", wave,
                 "Gate=5:5", "Gate Mode=Off/On", "Direction=" + direction});
        EXPECT_EQ(result.code, 0) << result.err;
        return readSound(file(name)).samples;
    };
    const std::vector<float> byName = render("name.wav", "Rev");
    // Choices are numbered from 0 in the order info lists them, Fwd and then Rev, so 1 stands for
    // Rev.
    const std::vector<float> byNumber = render("number.wav", "1");
    const std::vector<float> forward = render("forward.wav", "Fwd");
    EXPECT_EQ(byName, byNumber);
    // Guards the check above: if Direction had no effect, the name and the number would give equal
    // files whatever modhost made of them.
    EXPECT_NE(byName, forward);
}

TEST_F(ModhostTest, BadInputsNameTheirFileOrPinOrValue) {
    std::ofstream(file("notes.txt")) << "not audio\n";
    const std::string in = file("notes.txt"), missing = file("missing.wav");
    // named is the piece of text that must occur in the error message, so that the user can tell
    // which argument or file is meant.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string named;
    };
    // In this table exit code 2 goes with files that cannot be read and 1 with arguments that make
    // no sense. 1e39 is a well-formed number but beyond the largest float, about 3.4e38, so it is
    // refused as inf is.
    const Case cases[] = {
        {{"render", "-i", missing, "-o", file("o.wav"), "soft_distortion"}, 2, missing},
        {{"render", "-i", in, "-o", file("o.wav"), "soft_distortion"}, 2, in},
        {{"info", "/nowhere/library.so"}, 2, "/nowhere/library.so"},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Shap=1"}, 1, "\"Shap\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Shape=loud"}, 1, "\"loud\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Shape=1:"}, 1, "\"1:\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Limit=1e39"}, 1, "\"1e39\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Limit=inf"}, 1, "\"inf\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Limit=nan:1"}, 1, "\"nan:1\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Shape", "Limit=1"}, 1, "Shape=VALUE"},
        {{"render", "-o", file("o.wav"), "wave_player", "Direction=Sideways"}, 1, "\"Sideways\""},
        {{"render", "-o", file("o.wav"), "soft_distortion", "Signal Out=1"}, 1, "\"Signal Out\""},
        {{"render", "soft_distortion"}, 1, "--output"},
        {{"render", "-b", "0", "-o", file("o.wav"), "soft_distortion"}, 1, "--block"},
        {{"plot", "band_equalizer", "Mid Gain=0:6", "-o", file("p.svg")}, 1, "Mid Gain=0:6"},
        {{"validate", "soft_distortion", "--seed", "many"}, 1, "--seed"},
        {{"validate", "soft_distortion", "--only", "speed"}, 1, "\"speed\""},
        {{"validate", "soft_distortion", "--skip", "pin-list", "--only", "pin-list"},
         1,
         "no check"},
        {{"validate"}, 1, "--list"},
        {{"frobnicate"}, 1, "frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
        const Result result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
        // Holds after each case, so a leftover of one case would also fail those that follow it.
        EXPECT_FALSE(fs::exists(file("o.wav")));
    }
}

// Every way of naming the file a render reads as its output: the refusal writes nothing.
TEST_F(ModhostTest, RefusesAnOutputThatIsAFileTheRenderReads) {
    const fs::path source = playerFixture();
    fs::create_directory(file("sub"));
    // The two links test different things. A symbolic link can be resolved to the source's path,
    // while a hard link is an equal name of the same file, which no comparison of paths can
    // detect.
    fs::create_symlink(source, file("symlink.wav"));
    fs::create_hard_link(source, file("hardlink.wav"));
    // The path goes down into sub and back up, so as text it differs from the source although it
    // leads to the same file.
    const std::string respelt = (folder / "sub" / ".." / "fixture.wav").string();
    const std::string original = slurp(source);
    for (const std::string& output :
         {file("symlink.wav").string(), file("hardlink.wav").string(), respelt, source.string()}) {
        SCOPED_TRACE(output);
        // The source is read in three ways: as the input file, through the player's file pin, and
        // through that pin by way of the symbolic link. In the last, with the first output, input
        // and output are the same link.
        const std::vector<std::vector<std::string>> renders = {
            {"render", "-i", source, "-o", output, "soft_distortion"},
            {"render", "-o", output, "wave_player", "Gate=5", "Wave File in=" + source.string()},
            {"render", "-o", output, "wave_player", "Wave File in=" + file("symlink.wav").string(),
             "soft_distortion", "band_equalizer"},
        };
        for (const auto& args : renders) {
            const Result result = run(args);
            EXPECT_EQ(result.code, 1);
            EXPECT_NE(result.err.find("is the same file as"), std::string::npos) << result.err;
            EXPECT_EQ(slurp(source), original);
        }
    }
    // Looks for hidden names, since modhost's temporary output begins with a dot, as in
    // .target.wav.modhost-partial.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
}

// The render is stopped once its temporary output holds audio: the target keeps its old
// contents, and what a SIGKILL leaves beside it the next render of that target removes.
TEST_F(ModhostTest, SignalsMidRenderLeaveTheTargetAsItWas) {
    const fs::path target = file("target.wav");
    const fs::path temporary = file(".target.wav.modhost-partial");
    // SIGKILL has to stay last. It leaves the temporary file behind, and in a further round the
    // wait below would take that old file for fresh audio and send the signal too early. The
    // render after the loop also needs it there to remove.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal);
        std::ofstream(target) << "the user's only copy\n";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            freopen("/dev/null", "w", stdout);
            // Started with fork and exec, not through a shell, so that the child's process number
            // is modhost's own and the signal reaches it. An hour of audio leaves time for the
            // signal to arrive during the render.
            execl(MODHOST_PATH, MODHOST_PATH, "render", "-l", "3600", "-o", target.c_str(),
                  "soft_distortion", "Signal In=1", nullptr);
            // Reached when execl fails. _exit leaves at once, without running the exit handlers
            // and flushing the buffers copied from the test process.
            _exit(127);
        }
        int status = 0;
        std::error_code error;
        // Until the temporary file exists, file_size sets error and returns the largest value,
        // which is not below 100000; the second condition keeps the loop waiting then. The call
        // comes first, so error belongs to the current round.
        while (fs::file_size(temporary, error) < 100000 || error) {
            // With WNOHANG waitpid returns 0 as long as the child runs. Any other result means
            // that it ended by itself, and the loop would otherwise wait for a file that no longer
            // grows.
            ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "modhost ended before the signal";
            usleep(1000);
        }
        kill(child, signal);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // modhost must end by the signal itself and not with an exit code, so that a calling shell
        // can see what stopped it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(slurp(target), "the user's only copy\n");
        // SIGKILL cannot be caught, so nothing can be tidied up after it; after the other three
        // signals the temporary file must be gone.
        EXPECT_EQ(fs::exists(temporary), signal == SIGKILL);
    }
    const Result result = run({"render", "-l", "0.01", "-o", target, "soft_distortion"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(readSound(target).frames(), 441u);
}

TEST_F(ModhostTest, AFailedOrCrashingStageLeavesTheTargetAsItWas) {
    const fs::path target = file("target.wav");
    const std::vector<std::vector<std::string>> renders = {
        {"render", "-o", target, std::string(BROKEN_MODULES_DIR) + "/broken_crashes.so", "-l", "1"},
        {"render", "-i", file("missing.wav"), "-o", target, "soft_distortion"},
    };
    for (const auto& args : renders) {
        SCOPED_TRACE(args[2]);
        std::ofstream(target) << "the user's only copy\n";
        const Result result = run(args);
        // Just non-zero is asked for, since one case is a crash inside the module and the other a
        // missing input.
        EXPECT_NE(result.code, 0);
        EXPECT_EQ(slurp(target), "the user's only copy\n");
        EXPECT_FALSE(fs::exists(file(".target.wav.modhost-partial")));
    }
}

TEST_F(ModhostTest, ClippingIsCountedPerChannelWithThePeakBeforeQuantisation) {
    Sound input = stereoSines(4410, 1.0);
    // Even positions are the left channel, which is doubled to a peak of 2.0; the right stays at
    // 1.0 and gets over full scale through the equalizer's gain.
    for (size_t i = 0; i < input.samples.size(); i += 2) input.samples[i] *= 2.0f;  // +6 dBFS
    writeSound(file("loud.wav"), input, SF_FORMAT_FLOAT);
    const std::vector<std::string> chain = {"band_equalizer", "Mid Gain=3"};
    auto render = [&](const std::string& format, const std::string& name) {
        std::vector<std::string> args = {"render", "-i", file("loud.wav"), "-f",
                                         format,   "-o", file(name)};
        args.insert(args.end(), chain.begin(), chain.end());
        return run(args);
    };
    // Float output holds values beyond 1.0, so this render shows the signal as it is before
    // quantisation. The counts and the peak expected in the 16-bit render's warning are taken from
    // it, and it must give no warning itself.
    const Result exact = render("float", "float.wav");
    ASSERT_EQ(exact.code, 0) << exact.err;
    EXPECT_EQ(exact.err, "");
    const Sound rendered = readSound(file("float.wav"));
    int64_t clipped[2] = {0, 0};
    float peak = 0.0f;
    for (size_t i = 0; i < rendered.samples.size(); ++i) {
        // The position's parity is the channel, and the comparison adds 1 or 0. A sample of
        // exactly 1.0 is at full scale and does not count as clipped.
        clipped[i % 2] += std::fabs(rendered.samples[i]) > 1.0f;
        peak = std::max(peak, std::fabs(rendered.samples[i]));
    }
    // Different counts, neither of them zero, are needed for the test to notice channels that are
    // swapped or added together.
    ASSERT_GT(clipped[0], clipped[1]);
    ASSERT_GT(clipped[1], 0);
    char expected[300];
    std::snprintf(expected, sizeof expected,
                  "modhost: warning: %s: clipped samples: %lld in channel 1, %lld in channel 2; "
                  "the peak before quantisation is %.4f (%+.1f dBFS) at the samples, ",
                  file("16.wav").c_str(), static_cast<long long>(clipped[0]),
                  static_cast<long long>(clipped[1]), peak, 20.0 * std::log10(peak));
    const Result quantised = render("16", "16.wav");
    ASSERT_EQ(quantised.code, 0) << quantised.err;
    // The expected text is the beginning of the message and stops before the peak between the
    // samples, whose value this test does not work out.
    EXPECT_EQ(quantised.err.rfind(expected, 0), 0u) << quantised.err;
    EXPECT_EQ(std::count(quantised.err.begin(), quantised.err.end(), '\n'), 1);
}

// A quarter of the sample rate at 45 degrees: every sample at 0.707 of the peak between them.
TEST_F(ModhostTest, TheClipReportGivesThePeakBetweenTheSamples) {
    Sound sine;
    for (int i = 0; i < 4410; ++i) {
        // The phase goes 45, 135, 225 and 315 degrees, where the sine is 0.707 in size. The
        // samples are therefore 1.5 * 0.707 = 1.061, or +0.5 dBFS, while the wave between them
        // reaches 1.5, or +3.5 dB.
        sine.samples.push_back(static_cast<float>(1.5 * std::sin(M_PI / 2 * i + M_PI / 4)));
    }
    writeSound(file("sine.wav"), sine, SF_FORMAT_FLOAT);
    const Result result = run(
        {"render", "-i", file("sine.wav"), "-o", file("out.wav"), "-f", "24", "band_equalizer"});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string between = " dBTP between them";
    const size_t end = result.err.find(between);
    ASSERT_NE(end, std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(+0.5 dBFS) at the samples"), std::string::npos) << result.err;
    // The number stands between the last comma before the phrase and the phrase itself; adding 2
    // skips the comma and the space. The tolerance of 0.3 dB allows for a peak that is estimated
    // by interpolation.
    const size_t start = result.err.rfind(", ", end) + 2;
    EXPECT_NEAR(std::stod(result.err.substr(start, end - start)), 20.0 * std::log10(1.5), 0.3)
        << result.err;
}

// Each file the player cannot play is named with the reason; the render goes on unless
// --strict, the module playing silence.
TEST_F(ModhostTest, FilesThePlayerCannotPlayAreNamedWithTheReason) {
    const Sound sound = stereoSines(1000, 0.5);
    Sound six;
    six.channels = 6;
    // 6000 samples in 6 channels are 1000 frames, as long as the stereo files.
    six.samples.assign(6000, 0.25f);
    writeSound(file("8bit.wav"), sound, SF_FORMAT_PCM_U8);
    writeSound(file("32bit.wav"), sound, SF_FORMAT_PCM_32);
    writeSound(file("float.wav"), sound, SF_FORMAT_FLOAT);
    writeSound(file("six.wav"), six, SF_FORMAT_PCM_16);
    std::ofstream(file("notes.wav")) << "not audio at all\n";
    // writeSound makes WAV files, so sox turns one of them into the FLAC file. A failure here
    // points to sox and not to modhost.
    ASSERT_EQ(
        runCommand("sox " + quoted(file("8bit.wav")) + " " + quoted(file("sound.flac")), folder)
            .code,
        0);
    const std::pair<const char*, const char*> cases[] = {
        {"8bit.wav", "8-bit PCM: the player reads 16- and 24-bit PCM"},
        {"32bit.wav", "32-bit PCM: the player reads 16- and 24-bit PCM"},
        {"float.wav", "32-bit float: the player reads 16- and 24-bit PCM"},
        {"six.wav", "6 channels: the player reads mono and stereo"},
        {"sound.flac", "FLAC"},
        {"notes.wav", "not a WAVE file"},
        {"missing.wav", "no such file"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const std::vector<std::string> render = {
            "render",        "-l",          "0.1",    "-o",
            file("out.wav"), "wave_player", "Gate=5", "Wave File in=" + file(name).string()};
        const Result result = run(render);
        EXPECT_EQ(result.code, 0) << result.err;
        const std::string said =
            "wave_player cannot play " + file(name).string() + " (pin \"Wave File in\"): ";
        EXPECT_EQ(result.err.rfind("modhost: warning: " + said, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
        // One line in all: the reason for the silence is told, and no second warning about a
        // silent stage follows it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Without this the strict run's check that no output exists would find the file of the run
        // before.
        fs::remove(file("out.wav"));

        std::vector<std::string> strict = render;
        // Position 1 is right after the subcommand, where its options begin.
        strict.insert(strict.begin() + 1, "--strict");
        const Result refused = run(strict);
        EXPECT_EQ(refused.code, 2);
        EXPECT_NE(refused.err.find(said), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
}

// A file pin that names a pipe, a folder or a device is refused at once, --strict or not, with
// what the path is and what to give instead: a module that opened a FIFO would wait for a
// writer. The render runs under a time limit, so that a wait fails the test.
TEST_F(ModhostTest, FilePinsThatNameNoRegularFileAreRefusedAtOnce) {
    const fs::path fifo = file("stream.wav");
    // The pipe has no writer, so opening it for reading in the ordinary way would block without
    // end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<fs::path, std::string> cases[] = {
        {fifo,
         "a pipe (FIFO), not a regular file: the player reads its file at any position, not as a "
         "stream; write the stream to a WAVE file and give that"},
        {folder, "a directory, not a regular file: give the path of a WAVE file in it"},
        {"/dev/zero", "a character device, not a regular file: give the path of a WAVE file"},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        // The command line is put together here because timeout has to stand in front of modhost.
        // After 20 s it ends the run with its own exit code, 124, which fails the check for 2.
        const Result result = runCommand(
            "timeout 20 " + quoted(MODHOST_PATH) + " render -l 0.1 -o " + quoted(file("out.wav")) +
                " wave_player Gate=5 " + quoted("Wave File in=" + path.string()),
            folder);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.err, "modhost: wave_player cannot play " + path.string() +
                                  " (pin \"Wave File in\"): " + why + "\n");
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
}

TEST_F(ModhostTest, RendersThatProduceSilenceOrLeaveARangeSaySo) {
    const std::string wave = "Wave File in=" + playerFixture().string();
    struct Case {
        std::vector<std::string> chain;
        std::string warning;  // empty: none
    };
    // The player without a Gate setting stays silent, and a Limit of 0 mutes the distortion after
    // a player that does sound, so the warning must name stage 2. In the last case the ramp
    // touches both ends of the range, which still counts as inside.
    const Case cases[] = {
        {{"soft_distortion", "Shape=7"}, "soft_distortion is the first stage and nothing feeds"},
        {{"wave_player", wave}, "stage 1 (wave_player) output only silence"},
        {{"wave_player", wave, "Gate=5", "soft_distortion", "Limit=0"},
         "stage 2 (soft_distortion) output only silence"},
        {{"soft_distortion", "Signal In=0.1", "band_equalizer", "Low Gain=30"},
         "pin \"Low Gain\" of band_equalizer is set outside its range of -24 to 24 V"},
        {{"soft_distortion", "Signal In=0.1", "band_equalizer", "Low Gain=-24:24"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        std::vector<std::string> args = {"render", "-l", "0.1", "-o", file("out.wav")};
        args.insert(args.end(), c.chain.begin(), c.chain.end());
        const Result result = run(args);
        EXPECT_EQ(result.code, 0) << result.err;
        if (c.warning.empty()) {
            EXPECT_EQ(result.err, "");
            continue;
        }
        EXPECT_EQ(result.err.rfind("modhost: warning: " + c.warning, 0), 0u) << result.err;
        // One warning per cause: silence that starts in one stage is not reported again for
        // another.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST_F(ModhostTest, TheOutputsExtensionNamesItsFormat) {
    const std::pair<const char*, int> cases[] = {
        {"out.wav", SF_FORMAT_WAVEX}, {"OUT.WAV", SF_FORMAT_WAVEX}, {"out.flac", SF_FORMAT_FLAC},
        {"out.aiff", SF_FORMAT_AIFF}, {"out.aif", SF_FORMAT_AIFF},  {"out.w64", SF_FORMAT_W64},
        {"out.rf64", SF_FORMAT_RF64}, {"out.caf", SF_FORMAT_CAF},   {"out.ogg", SF_FORMAT_OGG},
    };
    for (const auto& [name, major] : cases) {
        SCOPED_TRACE(name);
        const Result result =
            run({"render", "-l", "0.05", "-o", file(name), "soft_distortion", "Signal In=1"});
        ASSERT_EQ(result.code, 0) << result.err;
        SF_INFO info{};
        SNDFILE* written = sf_open(file(name).c_str(), SFM_READ, &info);
        ASSERT_NE(written, nullptr);
        sf_close(written);
        // The mask keeps the container part of the format. The .wav files are expected in the
        // extensible form, WAVEX, and upper-case extensions count like lower-case ones.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, major);
        // 0.05 s at 44100 Hz.
        EXPECT_EQ(info.frames, 2205);
    }
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"-o", file("out.mp4")}, "no format has the extension .mp4"},
        {{"-o", file("out")}, "it has no extension"},
        {{"-f", "float", "-o", file("float.flac")}, "FLAC cannot hold 32-bit float"},
    };
    for (const auto& [args, why] : refused) {
        SCOPED_TRACE(why);
        std::vector<std::string> render = {"render"};
        render.insert(render.end(), args.begin(), args.end());
        render.push_back("soft_distortion");
        const Result result = run(render);
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
        // Each list of arguments ends with the output path, which is why back() gives the file
        // that must not exist.
        EXPECT_FALSE(fs::exists(args.back()));
    }
}

TEST_F(ModhostTest, OutputDepthFollowsTheInputsElse24BitAnd16BitIsDithered) {
    // An amplitude of 0.001 is about 33 steps of a 16-bit file, so rounding and dither are large
    // beside the signal and nothing comes near clipping.
    const Sound quiet = stereoSines(4410, 0.001);
    writeSound(file("16.wav"), quiet, SF_FORMAT_PCM_16);
    writeSound(file("float.wav"), quiet, SF_FORMAT_FLOAT);
    writeSound(file("24.wav"), quiet, SF_FORMAT_PCM_24);
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int subtype;
    };
    const Case cases[] = {
        {{"-i", file("16.wav")}, "out.wav", SF_FORMAT_PCM_16},
        {{"-i", file("float.wav")}, "out.wav", SF_FORMAT_FLOAT},
        {{"-i", file("float.wav")}, "out.flac", SF_FORMAT_PCM_24},  // the nearest FLAC holds
        {{"-i", file("float.wav"), "-f", "24"}, "out.wav", SF_FORMAT_PCM_24},
        {{}, "out.wav", SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        std::vector<std::string> render = {"render", "-l", "0.1", "-o", file(c.output)};
        render.insert(render.end(), c.args.begin(), c.args.end());
        render.push_back("band_equalizer");
        const Result result = run(render);
        ASSERT_EQ(result.code, 0) << result.err;
        SF_INFO info{};
        SNDFILE* written = sf_open(file(c.output).c_str(), SFM_READ, &info);
        ASSERT_NE(written, nullptr);
        sf_close(written);
        // The submask keeps the sample format and drops the container, so one table serves both
        // WAV and FLAC.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype) << render[6] << " " << c.output;
    }

    // From 24 bits to 16: the same noise on every run, none without dither.
    auto render16 = [&](const std::string& name, bool dither, const char* format = "16") {
        std::vector<std::string> args = {"render", "-i", file("24.wav"), "-f",
                                         format,   "-o", file(name),     "band_equalizer"};
        if (!dither) args.insert(args.begin() + 1, "--no-dither");
        EXPECT_EQ(run(args).code, 0);
        return slurp(file(name));
    };
    const std::string dithered = render16("a.wav", true);
    EXPECT_EQ(render16("b.wav", true), dithered);
    const std::string plain = render16("c.wav", false);
    EXPECT_NE(plain, dithered);
    const Sound undithered = readSound(file("c.wav")), noisy = readSound(file("a.wav"));
    // Gives the signal before quantisation, against which both 16-bit files are measured. It
    // replaces the float input of the same name, which the cases above no longer need.
    render16("float.wav", false, "float");
    const Sound exact = readSound(file("float.wav"));
    double plainError = 0.0, ditherError = 0.0;
    const double step = 1.0 / 32767, slack = 1e-6;  // libsndfile writes x * 32767, rounded
    for (size_t i = 0; i < exact.samples.size(); ++i) {
        // Rounding to the nearest code is off by at most half a step. The slack covers float
        // arithmetic and the slightly different scales for writing and reading.
        ASSERT_LE(std::fabs(undithered.samples[i] - exact.samples[i]), 0.5 * step + slack);
        // The dither moves a sample by up to one step either way before rounding, which makes 1 +
        // 0.5 = 1.5 steps.
        ASSERT_LE(std::fabs(noisy.samples[i] - exact.samples[i]), 1.5 * step + slack);
        plainError += std::fabs(undithered.samples[i] - exact.samples[i]);
        ditherError += std::fabs(noisy.samples[i] - exact.samples[i]);
    }
    // The bounds above would also hold for a file without noise; the larger total error shows that
    // noise was added.
    EXPECT_GT(ditherError, plainError);
}

// 16- and 24-bit WAV files are packed and unpacked by modhost itself: through a module that
// copies its input the samples are what libsndfile reads, and the file holds what libsndfile
// writes, for every 16-bit code, ties between two codes, full scale and beyond, and NaN.
TEST_F(ModhostTest, PcmFilesReadAndWriteAsLibsndfileDoes) {
    Sound codes;  // every 16-bit code, and a spread of 24-bit ones, in a file of each depth
    codes.channels = 2;
    // Runs 1001 values past the last 16-bit code, which the clamp holds at 32767. That makes 66537
    // frames, not a whole number of the 1000-frame blocks used below.
    for (int32_t code = -32768; code < 32768 + 1001; ++code) {
        // Codes divided by a power of two are exact in float, so no rounding enters before the
        // file is written.
        codes.samples.push_back(std::clamp(code, -32768, 32767) / 32768.0f);
        // The step of 257 spreads the values over the 24-bit range with varied low bytes. The
        // remainder keeps them inside it, and the product stays below 8.7 million, far from
        // overflow.
        codes.samples.push_back(((code * 257) % 8388608) / 8388608.0f);
    }
    Sound ties = codes;  // and values between the codes, each channel its own depth's
    for (size_t i = 0; i < ties.samples.size(); ++i) {
        const float step = i % 2 == 0 ? 1.0f / 32767 : 1.0f / 8388607;
        const float offsets[] = {0.5f, -0.5f, 0.25f, 1.5f};
        // i % 8 / 2 runs through 0, 0, 1, 1, 2, 2, 3, 3, so both channels of a frame get the same
        // kind of offset and the pattern repeats after four frames. The factor 1.02 pushes the
        // outermost codes beyond full scale.
        ties.samples[i] = ties.samples[i] * 1.02f + offsets[i % 8 / 2] * step;
    }
    for (float extreme : {1.0f, -1.0f, 1.5f, -3.0f, 0.99999994f, -0.0f, 1e-30f, INFINITY, NAN}) {
        ties.samples.push_back(extreme);
        // The right channel gets the opposite sign, so each extreme is tried on both sides of
        // zero.
        ties.samples.push_back(-extreme);
    }
    writeSound(file("codes16.wav"), codes, SF_FORMAT_PCM_16);
    writeSound(file("codes24.wav"), codes, SF_FORMAT_PCM_24);
    writeSound(file("ties.wav"), ties, SF_FORMAT_FLOAT);
    struct Case {
        const char* input;
        const char* format;
        int subtype;
    };
    const Case cases[] = {
        {"codes16.wav", "float", SF_FORMAT_FLOAT}, {"codes24.wav", "float", SF_FORMAT_FLOAT},
        {"codes16.wav", "16", SF_FORMAT_PCM_16},   {"codes24.wav", "24", SF_FORMAT_PCM_24},
        {"ties.wav", "16", SF_FORMAT_PCM_16},      {"ties.wav", "24", SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        const Result result = run({"render", "--no-dither", "-i", file(c.input), "-f", c.format,
                                   "-b", "1000", "-o", file("out.wav"), COPY_MODULE_PATH});
        ASSERT_EQ(result.code, 0) << result.err;
        Sound expected = readSound(file(c.input));
        // The reference is clipped here because libsndfile does not do so by default when it turns
        // float into integers. NaN compares false with both limits and passes unchanged, so
        // libsndfile's own treatment of it is what modhost has to match.
        for (float& sample : expected.samples) sample = std::clamp(sample, -1.0f, 1.0f);
        writeSound(file("expected.wav"), expected, c.subtype);
        const Sound reference = readSound(file("expected.wav"));
        // Both files go through the same reader, so a difference lies in what was written and not
        // in how it is read.
        const Sound rendered = readSound(file("out.wav"));
        ASSERT_EQ(rendered.channels, 2);
        ASSERT_EQ(rendered.samples.size(), reference.samples.size());
        for (size_t i = 0; i < reference.samples.size(); ++i) {
            ASSERT_EQ(rendered.samples[i], reference.samples[i])
                << c.input << " to " << c.format << ", sample " << i;
        }
    }
}

// The dither is one xorshift32 sequence from a fixed seed, two values a sample in the order of
// the interleaved samples, whatever the block size: the 16-bit file is the input plus that
// noise, clipped, as libsndfile writes it.
TEST_F(ModhostTest, DitherIsOneSeededSequenceWhateverTheBlockSize) {
    const Sound input = stereoSines(30011, 1.2);  // several buffers of noise; beyond full scale
    writeSound(file("in.wav"), input, SF_FORMAT_FLOAT);
    Sound expected = input;
    // One value per interleaved sample, 60022 in all, with left and right taking turns. A
    // generator per channel or per block would give another sequence.
    const std::vector<float> noise = ditherSequence(expected.samples.size());
    for (size_t i = 0; i < noise.size(); ++i) {
        // The noise is added before the clamp. The other way round, samples near full scale would
        // come out differently or go beyond the range.
        expected.samples[i] = std::clamp(expected.samples[i] + noise[i], -1.0f, 1.0f);
    }
    writeSound(file("expected.wav"), expected, SF_FORMAT_PCM_16);
    const std::vector<float> reference = readSound(file("expected.wav")).samples;
    // The smallest block, the default and a large one. 30011 frames are six blocks of 5000 and one
    // of 11, so uneven ends are covered.
    for (const char* block : {"1", "256", "5000"}) {
        const Result result = run({"render", "-i", file("in.wav"), "-f", "16", "-b", block, "-o",
                                   file("out.wav"), COPY_MODULE_PATH});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::vector<float> rendered = readSound(file("out.wav")).samples;
        ASSERT_EQ(rendered.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_EQ(rendered[i], reference[i]) << "block " << block << ", sample " << i;
        }
    }
}

// Streams of unknown length both ways, as the other tools of the trade write and read them.
TEST_F(ModhostTest, StreamsThroughAPipeInAndOut) {
    writeSound(file("in.wav"), stereoSines(10000, 0.3), SF_FORMAT_PCM_16);
    // The braces group the pipeline into one command, so that the output of all its parts can be
    // captured together. A pipeline's exit code is that of its last command, here sox, so the
    // check of modhost's message below is what shows that it finished.
    const Result result =
        runCommand("{ sox " + quoted(file("in.wav")) + " -t wav - | " + quoted(MODHOST_PATH) +
                       " render -i - -o - band_equalizer 'Mid Gain=6' | sox -t wav - " +
                       quoted(file("piped.wav")) + "; }",
                   folder);
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("wrote standard output: 0.227 s, 2 channels at 44100 Hz, WAV "
                              "stream, 16-bit"),
              std::string::npos)
        << result.err;
    // The same render between files. Because the dither's seed is fixed, the piped and the direct
    // samples can be compared for equality.
    ASSERT_EQ(run({"render", "-i", file("in.wav"), "-o", file("direct.wav"), "band_equalizer",
                   "Mid Gain=6"})
                  .code,
              0);
    const Sound piped = readSound(file("piped.wav")), direct = readSound(file("direct.wav"));
    EXPECT_EQ(piped.channels, 2);
    EXPECT_EQ(piped.samples, direct.samples);
}

// Standard output sent to a file becomes a whole WAV file with its sizes; a file that holds
// data already (>>) is refused, and left as it was.
TEST_F(ModhostTest, StandardOutputSentToAFileGetsAWholeWavFile) {
    writeSound(file("in.wav"), stereoSines(10000, 0.3), SF_FORMAT_PCM_16);
    const std::string render =
        quoted(MODHOST_PATH) + " render -i " + quoted(file("in.wav")) + " -o - soft_distortion";
    // The redirection is inside the braces, so modhost's standard output is the file itself, where
    // it can go back and fill in the sizes; through a pipe it could not.
    Result result = runCommand("{ " + render + " > " + quoted(file("sent.wav")) + "; }", folder);
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("wrote standard output: 0.227 s, 2 channels at 44100 Hz, WAV, "
                              "16-bit"),
              std::string::npos)
        << result.err;
    ASSERT_EQ(
        run({"render", "-i", file("in.wav"), "-o", file("direct.wav"), "soft_distortion"}).code, 0);
    const Sound sent = readSound(file("sent.wav"));
    EXPECT_EQ(sent.frames(), 10000u);  // the sizes written, not a stream's "unknown"
    EXPECT_EQ(sent.samples, readSound(file("direct.wav")).samples);

    const auto size = fs::file_size(file("sent.wav"));
    // Opened for appending, the file already holds a whole WAV file, and a second header after it
    // would make neither readable as one sound. The unchanged size shows that nothing was added.
    result = runCommand("{ " + render + " >> " + quoted(file("sent.wav")) + "; }", folder);
    EXPECT_NE(result.code, 0);
    EXPECT_NE(result.err.find("a file that already holds data"), std::string::npos) << result.err;
    EXPECT_EQ(fs::file_size(file("sent.wav")), size);
}

TEST_F(ModhostTest, SettingsChangeAtTheirTimesAndControlOutputsAreRecorded) {
    const Result result =
        run({"render", "-l", "0.1", "-f", "float", "-o", file("out.wav"), "--controls",
             file("controls.wav"), "wave_player", "Wave File in=" + playerFixture().string(),
             "Gate=0,5@0.02", "Direction=Fwd,Rev@0.05", "soft_distortion", "Limit=10"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("  channel 1 wave_player \"File Pos\"\n  channel 2 wave_player "
                              "\"Play Length (ms)\"\n"),
              std::string::npos)
        << result.out;
    const Sound audio = readSound(file("out.wav")), controls = readSound(file("controls.wav"));
    ASSERT_EQ(controls.channels, 2);
    ASSERT_EQ(controls.frames(), 4410u);
    // The gate opens at 0.02 s, which is frame 882. Up to there the left channel must be exactly
    // zero, not merely quiet.
    for (size_t i = 0; i < 882; ++i) ASSERT_EQ(audio.samples[i * 2], 0.0f) << "gate shut: " << i;
    // The first of the two recorded channels is the file position, the second the play length, in
    // the order the summary lists them.
    auto position = [&](size_t frame) { return controls.samples[frame * 2]; };
    EXPECT_GT(audio.rms(0), 0.01);
    EXPECT_LT(position(900), position(2200));   // forward
    // The direction turns at 0.05 s, which is frame 2205, so 2200 is still before the turn and
    // 2210 after it.
    EXPECT_GT(position(2210), position(2400));  // and back from 0.05 s
    EXPECT_GT(controls.samples.back(), 0.0f);   // the play length
}

// Each option's default is in the help, as a value or in words.
TEST_F(ModhostTest, EverySubcommandHasHelpWithTheDefaults) {
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"info", {}},
        {"render",
         {"--block INT:INT in [1 - 65536]=256", "(default: the input's, or 44100)",
          "(default: the input's length, or the whole", "(default: the input's depth, else 24)"}},
        {"plot", {"--rate INT:INT in [8000 - 192000]=44100"}},
        {"validate",
         {
             "(default: a random one)",
             "--timeout FLOAT:POSITIVE=30",
             "=[44100,48000,96000]",
             "=[512]",
             "--repeat INT:INT in [1 - 1000000]=1",
         }},
        {"demo", {"TEXT=out/demo"}},
    };
    for (const auto& [command, defaults] : cases) {
        SCOPED_TRACE(command);
        // The expected pieces of text include names, ranges and defaults as the help prints them,
        // so a changed option needs its entry above changed too.
        const Result result = run({command, "--help"});
        EXPECT_EQ(result.code, 0);
        EXPECT_NE(result.out.find("Usage"), std::string::npos);
        for (const char* shown : defaults) {
            EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
        }
    }
}

// The equalizer's steady-state gain for a sine, measured through the host core.
double measuredGainDb(const std::vector<std::pair<std::string, float>>& settings, double hz) {
    const auto library = openProjectModule("band_equalizer");
    HostOptions options;
    options.blockSize = 256;
    auto host = createInstance(*library, options);
    host->open();
    for (const auto& [name, volts] : settings) {
        // The pin is looked up by name, and a value in volts is divided by ten, as for modhost's
        // own settings: 12 V becomes 1.2.
        const int32_t pin = host->findPin(name, PinDirection::In);
        host->fill(pin, volts / 10.0f);
        host->sendStatus(pin, PinStatus::Changed);
    }
    host->sendStatus(0, PinStatus::Streaming);
    const int32_t output = host->findPin("Output", PinDirection::Out);
    double in = 0.0, out = 0.0;
    // 400 blocks of 256 frames are about 2.3 s. frame runs on across the blocks, so the sine has
    // no jump at a block's edge.
    for (int block = 0, frame = 0; block < 400; ++block) {
        for (int i = 0; i < 256; ++i, ++frame) {
            host->block(0)[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * hz * frame / 44100));
        }
        host->run(256);
        // The first 200 blocks, about 1.2 s, let the filters settle and are left out; a response
        // still building up would falsify the gain.
        if (block < 200) continue;
        for (int i = 0; i < 256; ++i) {
            in += std::pow(host->block(0)[i], 2);
            out += std::pow(host->block(output)[i], 2);
        }
    }
    // in and out are sums of squares over the same frames, so their ratio is a ratio of powers: 10
    // times the logarithm, and no division by the count.
    return 10.0 * std::log10(out / in);
}

std::string xpath(const fs::path& svg, const std::string& expression, const fs::path& folder) {
    const Result result =
        runCommand("xmllint --xpath " + quoted(expression) + " " + quoted(svg), folder);
    EXPECT_EQ(result.code, 0) << result.err;
    // Cuts the line breaks at the end. If nothing else was printed, find_last_not_of gives npos,
    // and adding 1 wraps to 0, which leaves an empty string.
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
}

TEST_F(ModhostTest, PlotDrawsTheEqualizersMeasuredResponse) {
    const Result result = run({"plot", "band_equalizer", "Mid Cut=6", "Mid Gain=12", "Low Gain=-6",
                               "+", "Hi Gain=6", "-o", file("eq.svg")});
    ASSERT_EQ(result.code, 0) << result.err;
    ASSERT_EQ(runCommand("xmllint --noout " + quoted(file("eq.svg")), folder).code, 0);

    // local-name() is needed because SVG elements belong to a namespace; a plain //rect would find
    // none.
    const std::string area = "//*[local-name()='rect'][@class='plot-area']";
    auto attribute = [&](const std::string& name) {
        return std::stod(xpath(file("eq.svg"), "string(" + area + "/@" + name + ")", folder));
    };
    const double x0 = attribute("x"), y0 = attribute("y");
    const double width = attribute("width"), height = attribute("height");
    // The drawing carries its own axis ranges as attributes, so the test can turn points back into
    // Hz and dB without copying the plot's constants.
    const double hzMin = attribute("data-hz-min"), hzMax = attribute("data-hz-max");
    const double dbMin = attribute("data-db-min"), dbMax = attribute("data-db-max");
    EXPECT_EQ(xpath(file("eq.svg"), "count(//*[local-name()='polyline'][@class='curve'])", folder),
              "2");
    std::istringstream points(xpath(
        file("eq.svg"), "string(//*[local-name()='polyline'][@class='curve'][1]/@points)", folder));
    std::vector<std::pair<double, double>> curve;  // (hz, dB)
    for (std::string point; points >> point;) {
        const double x = std::stod(point.substr(0, point.find(',')));
        const double y = std::stod(point.substr(point.find(',') + 1));
        // Undoes the plot's scales. Frequency is logarithmic, so a point midway across is the
        // geometric mean of the two ends; y grows downwards, so the top edge is dbMax.
        curve.emplace_back(hzMin * std::pow(hzMax / hzMin, (x - x0) / width),
                           dbMax - (y - y0) / height * (dbMax - dbMin));
    }
    ASSERT_GT(curve.size(), 100u);
    for (double hz : {60.0, 440.0, 880.0, 2000.0, 9000.0}) {
        SCOPED_TRACE(hz);
        // Starting at 1 and stopping at the last point keeps both i - 1 and i inside the curve.
        // The loop ends at the first point at or above hz.
        size_t i = 1;
        while (i + 1 < curve.size() && curve[i].first < hz) ++i;
        // Interpolates over the logarithm of the frequency, as the plot draws its straight pieces.
        // The settings measured below are those of the first curve, before the +.
        const double t = (std::log(hz) - std::log(curve[i - 1].first)) /
                         (std::log(curve[i].first) - std::log(curve[i - 1].first));
        const double drawn = curve[i - 1].second + t * (curve[i].second - curve[i - 1].second);
        EXPECT_NEAR(drawn, measuredGainDb({{"Mid Cut", 6}, {"Mid Gain", 12}, {"Low Gain", -6}}, hz),
                    0.25);
    }
}

// A text's box as drawn: its characters at most 0.6 em wide, from 0.8 em above the baseline
// to 0.2 em below it.
struct TextBox {
    std::string text;
    double left, right, top, bottom;
};

std::vector<TextBox> textBoxes(const std::string& svg) {
    const std::regex element("<text ([^>]*)>([^<]*)</text>");
    const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    std::vector<TextBox> boxes;
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), element);
         match != std::sregex_iterator(); ++match) {
        // Values for a text that does not state them; an attribute found in the element replaces
        // its entry.
        std::map<std::string, std::string> attributes = {{"font-size", "12"},
                                                         {"text-anchor", "start"}};
        const std::string list = (*match)[1];
        for (auto a = std::sregex_iterator(list.begin(), list.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            attributes[(*a)[1]] = (*a)[2];
        }
        if (attributes.count("transform") > 0) continue;  // the vertical axis title
        // An entity such as &lt; is five characters in the file but one in the drawing, so it is
        // shortened to one before the width is worked out.
        const std::string text = std::regex_replace((*match)[2].str(), std::regex("&[a-z]+;"), "&");
        const double size = std::stod(attributes["font-size"]);
        const double width = 0.6 * size * text.size();
        const double x = std::stod(attributes["x"]), y = std::stod(attributes["y"]);
        // x is the right end, the middle or the left end of the text, depending on its anchor. Ten
        // characters at size 12 are 72 wide, so at x = 100 a text anchored at its end covers 28 to
        // 100.
        const double left = attributes["text-anchor"] == "end"      ? x - width
                            : attributes["text-anchor"] == "middle" ? x - width / 2
                                                                    : x;
        boxes.push_back({text, left, left + width, y - 0.8 * size, y + 0.2 * size});
    }
    return boxes;
}

TEST_F(ModhostTest, PlotLabelsNeverOverlapNorLeaveTheFrame) {
    std::vector<std::string> many = {"band_equalizer"};
    // Twelve curves, with + between them: Mid Cut goes from 3 to 8.5 and Mid Gain from -6 to 5.
    // The legend and labels are crowded on purpose.
    for (int curve = 0; curve < 12; ++curve) {
        if (curve > 0) many.push_back("+");
        many.push_back("Mid Cut=" + std::to_string(3 + curve * 0.5));
        many.push_back("Mid Gain=" + std::to_string(curve - 6));
    }
    const std::vector<std::vector<std::string>> plots = {
        {"band_equalizer"},
        {"band_equalizer", "Hi Cut=20", "Mid-Hi Cut=9.9", "Low Cut=0", "Mid-Lo Cut=0.1"},
        {"band_equalizer", "Mid Cut=5.05", "Mid-Lo Cut=4.95", "+", "Mid Cut=5.1", "-r", "8000"},
        many,
    };
    for (const std::vector<std::string>& plot : plots) {
        SCOPED_TRACE(plot.size());
        std::vector<std::string> args = {"plot", "-o", file("plot.svg")};
        args.insert(args.end(), plot.begin(), plot.end());
        const Result result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        const std::vector<TextBox> boxes = textBoxes(slurp(file("plot.svg")));
        // If the pattern for text elements no longer fitted the drawing, there would be no boxes
        // and the checks below would pass without testing anything.
        ASSERT_GT(boxes.size(), 15u);
        for (size_t i = 0; i < boxes.size(); ++i) {
            const TextBox& a = boxes[i];
            EXPECT_TRUE(a.left >= 0 && a.right <= 900 && a.top >= 0 && a.bottom <= 540) << a.text;
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const TextBox& b = boxes[j];
                // Two boxes are apart if one ends before the other begins, in either direction.
                // Edges that just touch are allowed.
                const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top ||
                                   b.bottom <= a.top;
                EXPECT_TRUE(apart) << "\"" << a.text << "\" and \"" << b.text << "\"";
            }
        }
    }
    std::set<std::string> colours;
    // The file still holds the last plot of the loop, the one with twelve curves, so many has to
    // stay last in the list.
    const std::string svg = slurp(file("plot.svg"));
    const std::regex stroke("class=\"curve\" fill=\"none\" stroke=\"([^\"]+)\"");
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), stroke);
         match != std::sregex_iterator(); ++match) {
        colours.insert((*match)[1]);
    }
    EXPECT_EQ(colours.size(), 12u);
}

TEST_F(ModhostTest, PlotSaysWhatItCannotMeasureAndWhenTheResponseDependsOnTheLevel) {
    const Result player = run({"plot", "wave_player", "-o", file("player.svg")});
    EXPECT_EQ(player.code, 1);
    EXPECT_NE(player.err.find("wave_player has none: it makes its sound from its own source"),
              std::string::npos)
        << player.err;
    // Advice to give an input would mislead here, since the module takes no signal whose response
    // could be drawn.
    EXPECT_EQ(player.err.find("--input"), std::string::npos) << player.err;
    EXPECT_FALSE(fs::exists(file("player.svg")));

    const std::string note = "Not linear: the response to a 0.1 V impulse differs by up to";
    const Result distortion = run({"plot", "soft_distortion", "Shape=8", "-o", file("sd.svg")});
    ASSERT_EQ(distortion.code, 0) << distortion.err;
    // The dependence on level is told twice, in the drawing and on standard error. The equalizer
    // below, which is linear, must show it in neither place.
    EXPECT_NE(slurp(file("sd.svg")).find(note), std::string::npos);
    EXPECT_NE(distortion.err.find("soft_distortion is not linear: with Shape=8"), std::string::npos)
        << distortion.err;
    const Result equalizer = run({"plot", "band_equalizer", "Mid Gain=12", "-o", file("eq.svg")});
    ASSERT_EQ(equalizer.code, 0) << equalizer.err;
    EXPECT_EQ(slurp(file("eq.svg")).find("Not linear"), std::string::npos);
    EXPECT_EQ(equalizer.err, "");
}

// The checks validate --list names: the record's check, and those run at every setting.
size_t listedChecks(const fs::path& folder) {
    const Result listed = modhost({"validate", "--list"}, folder);
    // Each check takes one line, so the line breaks give the number, the record's check included.
    return static_cast<size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
}

TEST_F(ModhostTest, ValidatePassesOnTheProjectsModulesInOneRun) {
    const Result result =
        run({"validate", "soft_distortion", "wave_player", "band_equalizer", "--seed", "11"});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
    for (int rate : {44100, 48000, 96000}) {
        EXPECT_NE(result.out.find("at " + std::to_string(rate) + " Hz, blocks of 512:\n"),
                  std::string::npos);
    }
    // The record's check runs once and the others at each of the three sample rates. With a list
    // of 13 that is 1 + 12 * 3 = 37 checks.
    const std::string all =
        "PASS  all " + std::to_string(1 + (listedChecks(folder) - 1) * 3) + " checks";
    std::istringstream lines(result.out);
    int verdicts = 0;
    // Adds 1 for each line that equals the verdict exactly, so each of the three modules must have
    // run the full number.
    for (std::string line; std::getline(lines, line);) verdicts += line == all;
    EXPECT_EQ(verdicts, 3) << result.out;
    // The last verdict found is the third module's, so nothing but the summary line may follow it.
    EXPECT_EQ(result.out.substr(result.out.rfind("PASS  all")),
              all + "\nPASS  3 of 3 modules passed\n");
}

std::string brokenModule(const std::string& fault) {
    return std::string(BROKEN_MODULES_DIR) + "/broken_" + fault + ".so";
}

TEST_F(ModhostTest, ValidateNamesTheCheckABrokenModuleFails) {
    const std::pair<const char*, const char*> cases[] = {
        {"allocates", "no heap allocation in process calls"},
        {"writes_past_count", "no output written outside start ... start + count"},
        {"rounding", "floating-point environment unchanged by every call"},
        {"magic", "identification and record fields"},
        {"null_event", "record entries present"},
    };
    for (const auto& [fault, check] : cases) {
        SCOPED_TRACE(fault);
        // With a single sample rate each check runs once, which makes the total equal to the
        // number of listed checks.
        const Result result = run({"validate", brokenModule(fault), "--sample-rates", "44100"});
        EXPECT_EQ(result.code, 2) << result.err;
        std::istringstream lines(result.out);
        std::vector<std::string> failed;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("FAIL  ", 0) == 0) failed.push_back(line);
        }
        // Besides the count, this ensures that the two elements read below exist. A second failing
        // check would show that a fault is reported under more than one name.
        ASSERT_EQ(failed.size(), 2u) << result.out;  // the check, and the closing line
        EXPECT_EQ(failed[0].rfind("FAIL  " + std::string(check) + ": ", 0), 0u) << failed[0];
        // With a null entry the run stops after the record's check, so that is the one check
        // counted. The comparison goes through std::string because fault is a pointer.
        const size_t ran = fault == std::string("null_event") ? 1 : listedChecks(folder);
        EXPECT_EQ(failed[1], "FAIL  1 of " + std::to_string(ran) + " checks");
    }
}

// A check whose process call never returns fails as hung; the run goes on to the next.
TEST_F(ModhostTest, ValidateFailsAHungCheckAfterItsTimeout) {
    // --only takes the short names, while the report shows each check's description. The timeout
    // of half a second stands for the default of 30 and keeps the test quick.
    const Result result = run({"validate", brokenModule("hangs"), "--only", "pin-list,block-sizes",
                               "--timeout", "0.5", "--sample-rates", "44100"});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.out.find("PASS  pin list\nFAIL  block sizes 0, 1, 2, odd, prime and full at "
                              "varying offsets: hung: not finished within 0.5 s (--timeout)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nFAIL  1 of 2 checks\n"), std::string::npos) << result.out;
}

std::string jq(const fs::path& json, const std::string& filter, const fs::path& folder) {
    // -r prints strings as they are, so the rows made by @csv are not quoted a second time. Unlike
    // xpath, the result keeps its final line break.
    const Result result = runCommand("jq -r " + quoted(filter) + " " + quoted(json), folder);
    EXPECT_EQ(result.code, 0) << result.err;
    return result.out;
}

TEST_F(ModhostTest, ValidateWritesItsRunAsJson) {
    // Two checks at two rates, one block size and two repeats make 2 * 2 * 1 * 2 = 8 entries per
    // module. The second repeat uses the next seed, 6.
    const Result result = run({"validate", "soft_distortion", brokenModule("allocates"), "--json",
                               "--seed", "5", "--only", "allocations,pin-list", "--sample-rates",
                               "44100,96000", "--block-sizes", "64", "--repeat", "2"});
    EXPECT_EQ(result.code, 2);
    std::ofstream(file("run.json")) << result.out;
    EXPECT_EQ(jq(file("run.json"), "[.seed, .passed, .failed] | @csv", folder), "5,1,1\n");
    EXPECT_EQ(jq(file("run.json"), ".modules[] | [.result, (.checks | length)] | @csv", folder),
              "\"PASS\",8\n\"FAIL\",8\n");
    EXPECT_EQ(jq(file("run.json"),
                 ".modules[1].checks[] | select(.result == \"FAIL\") | "
                 "[.name, .seed, .sample_rate, .block_size] | @csv",
                 folder),
              "\"allocations\",5,44100,64\n\"allocations\",5,96000,64\n"
              "\"allocations\",6,44100,64\n\"allocations\",6,96000,64\n");
    // unique reduces the pairs of types to the different ones, so a single row means that each
    // check has a number as its time and a string as its detail.
    EXPECT_EQ(
        jq(file("run.json"),
           "[.modules[].checks[] | (.time | type), (.detail | type)] | unique | @csv", folder),
        "\"number\",\"string\"\n");
    // The second entry is the allocations check although --only names it first, so the checks keep
    // their own order and not that of the option.
    EXPECT_NE(jq(file("run.json"), ".modules[1].checks[1].detail", folder).find("heap allocation"),
              std::string::npos);
}

// The fixture files live in a private folder of TMPDIR, gone when the run ends.
TEST_F(ModhostTest, ValidateKeepsItsFixturesInTmpdirAndRemovesThem) {
    fs::create_directory(file("tmp"));
    const std::string validate = quoted(MODHOST_PATH) + " validate wave_player --only events";
    // An assignment in front of a command holds for that command alone, so the test's own TMPDIR
    // is untouched.
    const Result result = runCommand("TMPDIR=" + quoted(file("tmp")) + " " + validate, folder);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_TRUE(fs::is_empty(file("tmp")));
    // An empty folder would also be found if TMPDIR were ignored. A run that fails because the
    // named folder does not exist shows that it is used.
    const Result missing = runCommand("TMPDIR=" + quoted(file("none")) + " " + validate, folder);
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("cannot make a temporary folder in " + file("none").string()),
              std::string::npos)
        << missing.err;
}

TEST_F(ModhostTest, ValidateListsItsChecksByName) {
    const Result result = run({"validate", "--list"});
    EXPECT_EQ(result.code, 0);
    std::istringstream lines(result.out);
    std::vector<std::string> names;
    // The short name ends at the first space; what follows on the line is dropped.
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(' ')));
    EXPECT_GE(names.size(), 13u);
    // The count in ValidatePassesOnTheProjectsModulesInOneRun treats one check as run once per
    // module, and this is that check.
    EXPECT_EQ(names.front(), "record-entries");
    EXPECT_NE(std::find(names.begin(), names.end(), "allocations"), names.end());
}

// A record with a null entry is refused with its reason, never called.
TEST_F(ModhostTest, RenderRefusesARecordWithANullEntry) {
    const std::string library = std::string(BROKEN_MODULES_DIR) + "/broken_null_event.so";
    const Result result = run({"render", "-o", file("out.wav"), library});
    EXPECT_EQ(result.code, 2) << result.err;
    EXPECT_NE(result.err.find(library + ": the module record's event entry is null"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
}

// Every shell block of modhost's README, as written, from a folder laid out like the
// project's root whose build/linux/host/modhost is the modhost under test.
TEST_F(ModhostTest, ReadmeExamplesRunAsWritten) {
    std::istringstream readme(slurp(MODHOST_README));
    std::string script, line;
    bool inBlock = false;
    while (std::getline(readme, line)) {
        if (line.rfind("```", 0) == 0) {
            // Collects the blocks opened by exactly ```sh. Any other fence sets inBlock to false:
            // the end of a shell block, the start of a block in another language, and the end of
            // that one, which is a bare fence.
            inBlock = !inBlock && line == "```sh";
        } else if (inBlock) {
            script += line + "\n";
        }
    }
    // Without this an empty script, from a README whose fences had changed, would get as far as
    // the checks for files and fail there with a less clear message.
    ASSERT_NE(script.find("modhost validate --list"), std::string::npos);
    fs::create_directories(file("root/build/linux/host"));
    fs::create_symlink(MODHOST_PATH, file("root/build/linux/host/modhost"));
    // The shell stops at the first example that fails, an undefined variable or a failing part of
    // a pipeline included, so the exit code speaks for each block. The relative paths in the
    // examples start from the copied layout.
    std::ofstream(file("examples.sh")) << "set -euo pipefail\ncd " << quoted(file("root")) << "\n"
                                       << script;
    const Result result = runCommand("bash " + quoted(file("examples.sh")), folder);
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    for (const char* written :
         {"out/chain.wav", "out/soft.flac", "out/eq.svg", "out/piped.wav", "out/controls.wav"}) {
        EXPECT_TRUE(fs::exists(file("root") / written)) << written;
    }
    EXPECT_NE(result.out.find("PASS  2 of 2 modules passed"), std::string::npos);
    // The demo as one render command is the demo.
    EXPECT_EQ(readSound(file("root/out/demo-again.wav")).samples,
              readSound(file("root/out/demo/demo.wav")).samples);
}

TEST_F(ModhostTest, DemoWritesItsFiles) {
    const Result result = run({"demo", "-o", file("demo")});
    ASSERT_EQ(result.code, 0) << result.err;
    const Sound demo = readSound(file("demo/demo.wav"));
    EXPECT_EQ(demo.channels, 2);
    // Eight seconds at 44100 Hz. The levels below make sure that both channels really sound.
    EXPECT_EQ(demo.frames(), 8u * 44100u);
    EXPECT_GT(demo.rms(0), 0.05);
    EXPECT_GT(demo.rms(1), 0.05);
    EXPECT_GT(readSound(file("demo/source.wav")).rms(0), 0.01);
    // With --noout xmllint prints no document and just reports whether the drawing is well-formed
    // XML.
    EXPECT_EQ(runCommand("xmllint --noout " + quoted(file("demo/equalizer.svg")), folder).code, 0);
    EXPECT_NE(result.out.find("demo.wav"), std::string::npos);
}

}  // namespace

}  // namespace audio_modules

// What modhost says when a user gets something wrong, or when a run is cut short: its own
// words with what to do, each warning once, one line for an interruption or a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Writes a stereo WAVE file at 44100 Hz that holds 0.25 in every sample, so its length and
// encoding are all that vary between callers. In the default 16 bits a frame takes 4 bytes, which
// the truncation test relies on. With 0 frames the file still has its header, but an empty data
// chunk.
void writeTone(const fs::path& path, int frames, int format = SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> samples(static_cast<size_t>(frames) * 2, 0.25f);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

// Opening the file is enough, since libsndfile fills `info` from the header. A file that is
// missing or unreadable gives -1, which matches no expected length, so the caller's comparison
// fails without a check of its own.
int64_t framesOf(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    sf_close(file);
    return info.frames;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// Offers two ways to run the program: modhost() waits for the end and returns the exit code and
// output, while start() returns a pid at once, for tests that must send a signal in the middle of
// a run. A test that calls start() has to reap the child with waitpid itself.
class ModhostMessagesTest : public FolderTest {
protected:
    ModhostMessagesTest() : FolderTest("modhost-messages-test") {}

    std::string file(const std::string& name) const { return (folder / name).string(); }

    Result modhost(const std::vector<std::string>& args) const {
        // Each word is quoted on its own, so arguments with spaces such as "Signal In=1" arrive as
        // one argument.
        std::string line = quoted(MODHOST_PATH);
        for (const std::string& arg : args) line += " " + quoted(arg);
        return runCommand(line, folder);
    }

    // Starts modhost in a process group of its own, its stderr into `err`.
    pid_t start(const std::vector<std::string>& args, const std::string& err,
                const std::string& tmpdir = "") const {
        // The parent returns here with the child's pid; everything below runs in the child alone.
        const pid_t child = fork();
        if (child != 0) return child;
        // The child leads a new group whose id is its own pid, so kill(-child, ...) reaches
        // modhost and what it starts in that group, but not the test program.
        setpgid(0, 0);
        // Set after the fork, so only the child sees it; an empty `tmpdir` leaves the inherited
        // value in place.
        if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        // Mode "w" empties the file, so a test that reuses one name in a loop reads only the
        // latest run's words. The redirection outlasts the exec.
        freopen(err.c_str(), "w", stderr);
        std::vector<char*> argv = {const_cast<char*>(MODHOST_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(MODHOST_PATH, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // that the child copied from the test program, which exit would run and write a second
        // time.
        _exit(127);
    }
};

// Each refused with exit code 1 in one line of modhost's own: what was wrong and what to give.
TEST_F(ModhostMessagesTest, CommonMistakesAreRefusedInModhostsWords) {
    const std::string out = file("out.wav");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"render", "-l", "0", "-o", out, "soft_distortion"},
         "--length: 0 s is no time at all: give the seconds to render, above 0, such as 2.5"},
        {{"render", "-l", "long", "-o", out, "soft_distortion"},
         "--length: \"long\" is not a number of seconds"},
        {{"render", "-o", out}, "render needs a chain: one module or more after the options"},
        {{"render", "-r", "44100.5", "-o", out, "soft_distortion"},
         "--rate: 44100.5 is not a whole number of Hz: give a whole number from 1000 to 768000"},
        {{"render", "-b", "0", "-o", out, "soft_distortion"},
         "--block: 0 frames is outside 1 to 65536 frames"},
        {{"render", "-f", "32", "-o", out, "soft_distortion"},
         "--format: 32 is not a sample format: give 16, 24 or float"},
        {{"plot", "band_equalizer", "-r", "5", "-o", file("eq.svg")},
         "--rate: 5 Hz is outside 8000 to 192000 Hz"},
        {{"plot", "-o", file("eq.svg")}, "plot needs a module"},
        {{"render", "soft_distortion"}, "render needs -o FILE (--output), the file to write"},
        {{"plot", "band_equalizer"}, "plot needs -o FILE (--output), the file to write"},
        {{"--length", "2", "render"}, "unknown option \"--length\"; modhost --help lists"},
        {{"info"}, "info needs a module"},
        {{"list", "--timeout", "0"}, "--timeout: 0 s is no time at all"},
        {{"render", "-l", "1", "-o", out, "wave_player", "Gate=5", "Gate=0"},
         "pin \"Gate\" of wave_player is set twice (Gate=5, then Gate=0): give it once"},
        {{"render", "-l", "1", "-o", out, "wave_player", "Gate=5@0.5", "Gate=0,5@0.2"},
         "pin \"Gate\" of wave_player is set twice"},
        {{"render", "-l", "3", "-o", out, "wave_player", "Gate=0,5@2,0@1"},
         "the values of Gate=0,5@2,0@1 are not in the order of their times: 0@1 comes after 5@2"},
        {{"render", "-l", "3", "-o", out, "wave_player", "Gate=0,5@1,0@1"},
         "0@1 comes after 5@1; give each time once"},
    };
    for (const auto& [args, said] : cases) {
        SCOPED_TRACE(args.back());
        const Result result = modhost(args);
        EXPECT_EQ(result.code, 1);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(result.err.rfind("modhost: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
        // One newline in the whole of stderr means that no usage text or second message follows
        // the refusal.
        EXPECT_EQ(count(result.err, "\n"), 1u) << result.err;
        EXPECT_LT(result.err.size(), 300u) << result.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ModhostMessagesTest, AnInputAtAnotherRateSaysWhatToDo) {
    writeTone(file("in.wav"), 4410);
    const Result result = modhost(
        {"render", "-i", file("in.wav"), "-r", "48000", "-o", file("out.wav"), "soft_distortion"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("runs at 44100 Hz, not at the --rate of 48000, and modhost does not "
                              "convert rates: leave out -r to render at 44100 Hz, or convert"),
              std::string::npos)
        << result.err;
}

// A copy cut short renders what it holds, and says how much its header promised.
TEST_F(ModhostMessagesTest, ATruncatedInputIsRenderedInPartWithAWarning) {
    writeTone(file("whole.wav"), 44100);
    {
        const std::string whole = slurp(file("whole.wav"));
        // Keeps the 44-byte header, which still promises 44100 frames, and 11025 frames of 4
        // bytes: 44 + 44100 = 44144 bytes. That is 0.250 s of the 1.000 s, with 44100 - 11025 =
        // 33075 frames missing. The temporary stream closes at the end of the statement, so the
        // file is complete before modhost reads it.
        std::ofstream(file("cut.wav"), std::ios::binary) << whole.substr(0, 44 + 4 * 11025);
    }
    const Result result =
        modhost({"render", "-i", file("cut.wav"), "-o", file("out.wav"), "soft_distortion"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "modhost: warning: " + file("cut.wav") +
                              " ends early: its header counts 1.000 s, the file holds 0.250 s "
                              "(33075 frames are missing, a copy cut short?); modhost reads what "
                              "it holds\n");
    // No -l is given, so the output is as long as what the input really holds, not what its header
    // says.
    EXPECT_EQ(framesOf(file("out.wav")), 11025);

    // The counterpart: the uncut file, rendered over the same output, must draw no warning at all.
    const Result whole =
        modhost({"render", "-i", file("whole.wav"), "-o", file("out.wav"), "soft_distortion"});
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
}

// A timed change the render never reaches is said once; a plot, which measures each curve
// twice, warns of a setting once.
TEST_F(ModhostMessagesTest, EachWarningIsGivenOnce) {
    // The render ends at 1 s, so the change at 0.5 s takes effect and only the one at 1.5 s is
    // warned of. Comparing all of stderr also catches a repeated warning.
    const Result late = modhost({"render", "-l", "1", "-o", file("out.wav"), "soft_distortion",
                                 "Signal In=1", "Shape=5,7@0.5,3@1.5"});
    EXPECT_EQ(late.code, 0) << late.err;
    EXPECT_EQ(late.err,
              "modhost: warning: pin \"Shape\" of soft_distortion changes at 1.5 s, at or after "
              "the render's end at 1 s, so the change is never heard: give -l a longer length or "
              "the change an earlier time\n");

    const Result plot = modhost({"plot", "band_equalizer", "Mid Gain=30", "-o", file("eq.svg")});
    EXPECT_EQ(plot.code, 0) << plot.err;
    EXPECT_EQ(plot.err,
              "modhost: warning: pin \"Mid Gain\" of band_equalizer is set outside its range of "
              "-24 to 24 V; the module may limit or misread the value\n");
}

// A WAVE file the player cannot play draws its true reason, not the reader's first refusal.
TEST_F(ModhostMessagesTest, ThePlayersPinNamesWhatIsWrongWithTheFile) {
    writeTone(file("empty.wav"), 0);
    writeTone(file("ulaw.wav"), 1000, SF_FORMAT_ULAW);
    writeTone(file("adpcm.wav"), 1000, SF_FORMAT_IMA_ADPCM);
    writeTone(file("whole.wav"), 1000);
    // The first 30 bytes are the 12-byte RIFF header, the 8-byte head of the "fmt " chunk and 10
    // of its 16 bytes of content, so the cut falls inside that chunk.
    std::ofstream(file("cut-header.wav"), std::ios::binary)
        << slurp(file("whole.wav")).substr(0, 30);
    const std::pair<const char*, const char*> cases[] = {
        {"empty.wav", "it holds no audio frames (its \"data\" chunk is empty)"},
        {"cut-header.wav", "a WAVE file cut short inside its \"fmt \" chunk"},
        {"ulaw.wav", "mu-law encoding: the player reads 16- and 24-bit PCM"},
        {"adpcm.wav", "IMA ADPCM encoding: the player reads 16- and 24-bit PCM"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const Result result = modhost({"render", "-l", "0.1", "-o", file("out.wav"), "wave_player",
                                       "Gate=5", "Wave File in=" + file(name)});
        // A file that cannot be played is only a warning without --strict: the render still
        // succeeds, with silence from the player.
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "modhost: warning: wave_player cannot play " + file(name) +
                                  " (pin \"Wave File in\"): " + reason +
                                  "; the module plays silence (--strict refuses to render)\n");
    }
}

// Ctrl-C (the whole process group), SIGTERM or SIGHUP: one line, the target as it was or not
// written, and the signal's own end.
TEST_F(ModhostMessagesTest, AnInterruptedRenderSaysSoInOneLine) {
    const std::string err = file("err.txt");
    for (const bool existed : {true, false}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::to_string(signal) + (existed ? " over a file" : " to a new file"));
            // Clears what the previous round left, so that the round without a target really
            // starts without one.
            fs::remove(file("target.wav"));
            if (existed) std::ofstream(file("target.wav")) << "the user's only copy\n";
            // An hour of sound keeps the render busy until the signal arrives.
            const pid_t child = start({"render", "-l", "3600", "-o", file("target.wav"),
                                       "soft_distortion", "Signal In=1"},
                                      err);
            std::error_code error;
            int status = 0;
            // Waits until the render has written a fair amount to its partial file, so the signal
            // lands mid-render. While the file does not exist, file_size sets `error` and returns
            // the largest possible value, which is not below 100000; the second condition is what
            // keeps the loop waiting then.
            while (fs::file_size(file(".target.wav.modhost-partial"), error) < 100000 || error) {
                // With WNOHANG, waitpid returns 0 as long as the child runs. A child that ends
                // early fails the test with its own message instead of leaving the loop to spin
                // forever.
                ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << slurp(err);
                usleep(1000);
            }
            kill(-child, signal);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // The child must die of the signal itself; exiting with a code such as 130 after
            // printing its line would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
            EXPECT_EQ(slurp(err), "modhost: interrupted: " + file("target.wav") +
                                      (existed ? " left as it was\n" : " not written\n"));
            EXPECT_EQ(fs::exists(file("target.wav")), existed);
        }
    }
}

// The line names the module, its library and the call it crashed in.
TEST_F(ModhostMessagesTest, ACrashNamesTheModuleAndTheCall) {
    const std::string crashes = std::string(BROKEN_MODULES_DIR) + "/broken_crashes.so";
    const std::string opening = std::string(BROKEN_MODULES_DIR) + "/broken_crashes_opening.so";
    std::ofstream(file("target.wav")) << "the user's only copy\n";
    // The cases crash at different points: while processing, while opening in a chain, while a
    // plot reads the pins, and while info creates an instance. The first has soft_distortion ahead
    // of the broken module, hence stage 2.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"render", "-l", "1", "-o", file("target.wav"), "soft_distortion", crashes},
         "modhost: broken_crashes (" + crashes +
             ") crashed in stage 2 while processing (signal 11, segmentation fault): " +
             file("target.wav") + " left as it was\n"},
        {{"render", "-l", "1", "-o", file("new.wav"), opening},
         "modhost: broken_crashes_opening (" + opening +
             ") crashed in stage 1 while opening (signal 11, segmentation fault)\n"},
        {{"plot", opening, "-o", file("plot.svg")},
         "modhost: broken_crashes_opening (" + opening +
             ") crashed while reading its pins (signal 11, segmentation fault)\n"},
        {{"info", opening},
         "modhost: broken_crashes_opening (" + opening +
             ") crashed while creating and opening an instance (signal 11, segmentation fault)\n"},
    };
    for (const auto& [args, said] : cases) {
        SCOPED_TRACE(args[0]);
        const Result result = modhost(args);
        EXPECT_EQ(result.code, 128 + SIGSEGV);  // the shell's word for the signal
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
        // Checked after each case, though only the first names this file as its output.
        EXPECT_EQ(slurp(file("target.wav")), "the user's only copy\n");
        EXPECT_FALSE(fs::exists(file("new.wav")));
    }
}

// Interrupted while a check runs, validate removes its fixtures from TMPDIR.
TEST_F(ModhostMessagesTest, AnInterruptedValidateLeavesNoFixtures) {
    const std::string tmpdir = file("tmp");
    // The check hangs and its limit is 60 s, so validate is still inside it when the signal comes.
    const std::string hangs = std::string(BROKEN_MODULES_DIR) + "/broken_hangs.so";
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::create_directory(tmpdir);
        const pid_t child = start({"validate", hangs, "--only", "determinism", "--timeout", "60"},
                                  file("err.txt"), tmpdir);
        int status = 0;
        // Its fixture is written before the first check starts.
        auto fixtureWritten = [&] {
            // Searches subfolders too, and asks for a size above 0, because a file that has just
            // been created may not have its content yet.
            for (const auto& entry : fs::recursive_directory_iterator(tmpdir)) {
                if (entry.path().filename() == "fixture.wav" && fs::file_size(entry.path()) > 0) {
                    return true;
                }
            }
            return false;
        };
        while (!fixtureWritten()) {
            ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << slurp(file("err.txt"));
            usleep(1000);
        }
        // The fixture comes before the check, so a further 100 ms gives the check time to start.
        usleep(100000);
        kill(-child, signal);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_TRUE(fs::is_empty(tmpdir));
        EXPECT_EQ(slurp(file("err.txt")), "modhost: interrupted\n");
        // The next round creates the folder again and needs it empty.
        fs::remove_all(tmpdir);
    }
}

// A library that never says who it is is given up after --timeout, named; the others listed.
TEST_F(ModhostMessagesTest, ListAndInfoGiveUpOnALibraryThatDoesNotAnswer) {
    const std::string hangs = std::string(BROKEN_MODULES_DIR) + "/broken_hangs_identifying.so";
    const std::string unanswered =
        hangs + " did not answer within 0.5 s when loaded and asked who it is";
    const Result list = modhost({"--modules", BROKEN_MODULES_DIR, "list", "--timeout", "0.5"});
    // One silent library does not fail the listing: it gets a line in the normal output, and the
    // exit code stays 0.
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("broken_hangs_identifying " + unanswered), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("soft_distortion  module  KV_Mellowclip"), std::string::npos)
        << list.out;

    const Result info = modhost({"info", "--timeout", "0.5", hangs});
    // Here the silent library is the only one asked about, so the same words go to stderr and the
    // run fails with code 2.
    EXPECT_EQ(info.code, 2);
    EXPECT_EQ(info.err.rfind("modhost: " + unanswered, 0), 0u) << info.err;
}

}  // namespace
}  // namespace audio_modules

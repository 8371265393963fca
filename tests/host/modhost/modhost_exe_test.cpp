// modhost.exe as a user of the Windows host runs it (under wine here): the built program on the
// built DLLs, with Windows paths, its output read back and compared with the Linux build's.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLineQuoting.h"

namespace audio_modules {
namespace {

namespace fs = std::filesystem;

// A folder of the build as a Windows user spells it: a drive letter and backslashes (wine
// shows the Unix root as Z:).
std::wstring windowsPath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Result {
    DWORD code = 0;
    std::string out;
    std::string err;
};

class ModhostExeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::path(LINUX_REFERENCE_DIR).parent_path() / "modhost_exe" / name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }

    // A file of the test's folder, as Windows spells it.
    std::wstring file(const std::wstring& name) const {
        return windowsPath(folder_.generic_string()) + L"\\" + name;
    }

    // Runs modhost.exe; one that has not ended after `limit` milliseconds is ended, and fails.
    Result run(const std::vector<std::wstring>& arguments, DWORD limit = INFINITE) const {
        std::wstring line = os::quotedArgument(windowsPath(MODHOST_PATH));
        for (const std::wstring& argument : arguments) line += L" " + os::quotedArgument(argument);
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const fs::path out = folder_ / "stdout.txt", err = folder_ / "stderr.txt";
        HANDLE outFile = CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE errFile = CreateFileW(err.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outFile;
        startup.hStdError = errFile;
        PROCESS_INFORMATION process{};
        Result result;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            if (WaitForSingleObject(process.hProcess, limit) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "modhost.exe did not end within " << limit << " ms";
                TerminateProcess(process.hProcess, 9);
                WaitForSingleObject(process.hProcess, INFINITE);
            }
            GetExitCodeProcess(process.hProcess, &result.code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            ADD_FAILURE() << "cannot start " << MODHOST_PATH << ": error " << GetLastError();
        }
        CloseHandle(outFile);
        CloseHandle(errFile);
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    fs::path folder_;
};

std::vector<std::string> lines(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST_F(ModhostExeTest, ValidatePassesEveryCheckOfTheShippedDlls) {
    const Result result = run({L"validate", windowsPath(MODULES_DIR "/soft_distortion.dll"),
                               L"wave_player", L"band_equalizer", L"--seed", L"11"});
    EXPECT_EQ(result.code, 0u) << result.out << result.err;
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
    const std::vector<std::string> said = lines(result.out);
    const size_t listed = lines(run({L"validate", L"--list"}).out).size();
    const std::string all = "PASS  all " + std::to_string(1 + (listed - 1) * 3) + " checks";
    EXPECT_EQ(std::count(said.begin(), said.end(), all), 3) << result.out;
    EXPECT_EQ(said.back(), "PASS  3 of 3 modules passed");
}

std::wstring brokenDll(const std::string& fault) {
    return windowsPath(BROKEN_MODULES_DIR "/broken_" + fault + ".dll");
}

TEST_F(ModhostExeTest, ValidateNamesTheCheckABrokenDllFails) {
    const std::pair<const char*, const char*> cases[] = {
        {"allocates", "no heap allocation in process calls: "},
        {"writes_past_count", "no output written outside start ... start + count: "},
        {"rounding", "floating-point environment unchanged by every call: "},
        {"magic", "identification and record fields: "},
        {"null_event", "record entries present: "},
    };
    for (const auto& [fault, check] : cases) {
        SCOPED_TRACE(fault);
        const Result result = run({L"validate", brokenDll(fault), L"--sample-rates", L"44100"});
        EXPECT_EQ(result.code, 2u) << result.err;
        std::vector<std::string> failed;
        for (const std::string& line : lines(result.out)) {
            if (line.rfind("FAIL  ", 0) == 0) failed.push_back(line);
        }
        ASSERT_EQ(failed.size(), 2u) << result.out;  // the check, and the closing line
        EXPECT_EQ(failed[0].rfind("FAIL  " + std::string(check), 0), 0u) << failed[0];
        const size_t ran = fault == std::string("null_event")
                               ? 1
                               : lines(run({L"validate", L"--list"}).out).size();
        EXPECT_EQ(failed[1], "FAIL  1 of " + std::to_string(ran) + " checks");
    }
}

// A crash and a process call that never returns each fail their check, in a process of its
// own, and the run goes on.
TEST_F(ModhostExeTest, ValidateFailsACrashedOrHungCheckAndGoesOn) {
    const std::pair<const char*, const char*> cases[] = {
        {"crashes", "crashed: illegal instruction (0xC000001D)"},
        {"hangs", "hung: not finished within 0.5 s (--timeout)"},
    };
    for (const auto& [fault, why] : cases) {
        SCOPED_TRACE(fault);
        const Result result =
            run({L"validate", brokenDll(fault), L"--only", L"pin-list,block-sizes", L"--timeout",
                 L"0.5", L"--sample-rates", L"44100"});
        EXPECT_EQ(result.code, 2u);
        EXPECT_NE(result.out.find("PASS  pin list\nFAIL  block sizes 0, 1, 2, odd, prime and "
                                  "full at varying offsets: " +
                                  std::string(why)),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\nFAIL  1 of 2 checks\n"), std::string::npos) << result.out;
    }
}

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
};

Sound readSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    Sound sound;
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

struct Difference {
    size_t differing = 0;  // samples whose bits differ
    double largest = 0.0;  // the largest difference
    double peak = 0.0;     // of the first sound, for scale
};

Difference compare(const Sound& first, const Sound& second) {
    EXPECT_EQ(first.rate, second.rate);
    EXPECT_EQ(first.channels, second.channels);
    EXPECT_EQ(first.samples.size(), second.samples.size());
    Difference difference;
    const size_t count = std::min(first.samples.size(), second.samples.size());
    for (size_t i = 0; i < count; ++i) {
        const float a = first.samples[i], b = second.samples[i];
        difference.peak = std::max(difference.peak, std::fabs(static_cast<double>(a)));
        if (std::memcmp(&a, &b, sizeof a) == 0) continue;
        ++difference.differing;
        difference.largest = std::max(difference.largest,
                                      std::fabs(static_cast<double>(a) - static_cast<double>(b)));
    }
    return difference;
}

void show(const char* what, const Difference& difference, size_t samples) {
    std::printf(
        "%s: %zu of %zu samples differ, by at most %.3g (%.1f dB below the peak %.3f)\n", what,
        difference.differing, samples, difference.largest,
        difference.largest > 0 ? 20 * std::log10(difference.peak / difference.largest) : 0.0,
        difference.peak);
}

// The demo's chain (demo_chain.txt) over the Linux build's source, up to `stop`, rendered by
// modhost.exe into `output`.
std::vector<std::wstring> chainUntil(const std::string& stop, const std::wstring& source) {
    std::ifstream words(DEMO_CHAIN);
    std::vector<std::wstring> chain;
    for (std::string word; std::getline(words, word) && word != stop;) {
        const size_t at = word.find("@SOURCE@");
        chain.push_back(at == std::string::npos
                            ? wide(word)
                            : wide(word.substr(0, at)) + source + wide(word.substr(at + 8)));
    }
    return chain;
}

// The player and the distortion compute in float on SSE in both builds, with the same
// operations; the equalizer runs its sections in long double on the x87 in both (at 64 bits,
// which it sets on any thread), and its designs' pow and sinh give the correctly rounded
// result on both (the x87 in extended precision in the Windows build, the C library in the
// Linux one). So every sample is the same bits, before the equalizer and after it.
TEST_F(ModhostExeTest, RendersTheDemoChainAsTheLinuxBuildDoes) {
    const fs::path linux = LINUX_REFERENCE_DIR;
    const std::wstring source = windowsPath((linux / "source.wav").generic_string());
    for (const char* stop : {"band_equalizer", ""}) {
        SCOPED_TRACE(stop);
        std::vector<std::wstring> arguments = {
            L"render", L"-l", L"8", L"-f", L"float", L"-o", file(L"chain.wav")};
        for (const std::wstring& word : chainUntil(stop, source)) arguments.push_back(word);
        const Result result = run(arguments);
        ASSERT_EQ(result.code, 0u) << result.err;
        const Sound windows = readSound(folder_ / "chain.wav");
        const Sound reference =
            readSound(linux / (*stop != '\0' ? "chain-without-equalizer.wav" : "chain.wav"));
        const Difference difference = compare(reference, windows);
        show(*stop != '\0' ? "player and distortion" : "the whole chain", difference,
             windows.samples.size());
        EXPECT_EQ(difference.differing, 0u);
    }
}

// The demo synthesises its source in double with the C library's sin, exp and pow, which the
// two platforms' libraries may round differently in the last bit; in 16 bits nothing of that
// is left.
TEST_F(ModhostExeTest, DemoWritesTheSourceTheLinuxBuildWrites) {
    const Result result = run({L"demo", L"-o", file(L"demo")});
    ASSERT_EQ(result.code, 0u) << result.err;
    EXPECT_NE(result.out.find("plot of the equalizer: "), std::string::npos) << result.out;
    const Sound source = readSound(folder_ / "demo" / "source.wav");
    const Difference difference =
        compare(readSound(fs::path(LINUX_REFERENCE_DIR) / "source.wav"), source);
    show("the demo's source", difference, source.samples.size());
    EXPECT_EQ(difference.differing, 0u);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "demo" / "demo.wav"));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "demo" / "equalizer.svg"));
}

// A module's crash reaches the unhandled-exception filter, which removes the temporary file
// before the process ends: the target is as it was.
// And one line names the module, the call and the exception.
TEST_F(ModhostExeTest, ACrashingStageLeavesTheTargetAsItWas) {
    std::ofstream(folder_ / "target.wav") << "keep";
    const Result result =
        run({L"render", L"-l", L"0.1", L"-o", file(L"target.wav"), brokenDll("crashes")});
    EXPECT_NE(result.code, 0u);
    EXPECT_NE(result.err.find("modhost: broken_crashes ("), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(") crashed in stage 1 while processing (exception 0x"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("target.wav left as it was\n"), std::string::npos) << result.err;
    EXPECT_EQ(slurp(folder_ / "target.wav"), "keep");
    EXPECT_FALSE(fs::exists(folder_ / ".target.wav.modhost-partial"));
}

// modhost.exe draws no PNG: it says so, and what to write instead, before it measures.
TEST_F(ModhostExeTest, RefusesAPngPlotSayingWhatToWrite) {
    const Result result = run({L"--modules", windowsPath(MODULES_DIR), L"plot", L"band_equalizer",
                               L"-o", file(L"eq.png")});
    EXPECT_EQ(result.code, 1u);
    EXPECT_NE(result.err.find("this modhost cannot draw a PNG ("), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("): write an SVG (-o NAME.svg), or use the Linux modhost for a PNG"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(folder_ / "eq.png"));
}

// Drive letters, backslashes and the ANSI code page's own characters in options and file pins.
TEST_F(ModhostExeTest, TakesWindowsPathsInOptionsAndFilePins) {
    const std::wstring source = windowsPath(LINUX_REFERENCE_DIR "/source.wav");
    const std::wstring output = file(L"caf\u00e9.wav");
    const Result result =
        run({L"--modules", windowsPath(MODULES_DIR), L"render", L"-l", L"0.5", L"-o", output,
             L"wave_player", L"Wave File in=" + source, L"Gate=5", L"soft_distortion"});
    ASSERT_EQ(result.code, 0u) << result.err;
    EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_regular_file(folder_ / L"caf\u00e9.wav"));
    EXPECT_FALSE(fs::exists(folder_ / L".caf\u00e9.wav.modhost-partial"));
}

// A named pipe on a file pin is refused at once, with what it is and what to give instead:
// the player would wait on the pipe's server, and the render with it.
TEST_F(ModhostExeTest, RefusesANamedPipeOnAFilePin) {
    const std::string pipe =
        "\\\\.\\pipe\\modhost-exe-test-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const Result result = run({L"render", L"-l", L"0.1", L"-o", file(L"out.wav"), L"wave_player",
                               L"Gate=5", L"Wave File in=" + wide(pipe)},
                              20000);
    CloseHandle(server);
    EXPECT_EQ(result.code, 2u);
    EXPECT_EQ(result.err, "modhost: wave_player cannot play " + pipe +
                              " (pin \"Wave File in\"): a named pipe, not a regular file: the "
                              "player reads its file at any position, not as a stream; write the "
                              "stream to a WAVE file and give that\r\n");
    EXPECT_FALSE(fs::exists(folder_ / "out.wav"));
}

// A name the ANSI code page cannot hold could not reach a module's file calls: refused, named.
TEST_F(ModhostExeTest, RefusesAnArgumentTheAnsiCodePageCannotHold) {
    const Result result = run({L"render", L"-o", file(L"\u65e5\u672c.wav"), L"soft_distortion"});
    EXPECT_EQ(result.code, 1u);
    EXPECT_NE(result.err.find("argument 3 (\""), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ANSI code page"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder_ / L"\u65e5\u672c.wav"));
}

// The same file however it is spelt: another case, forward slashes, a lower-case drive.
TEST_F(ModhostExeTest, RefusesAnOutputThatIsTheInputSpeltAnotherWay) {
    ASSERT_TRUE(fs::copy_file(fs::path(LINUX_REFERENCE_DIR) / "source.wav", folder_ / "in.wav"));
    std::wstring other = L"z:" + wide((folder_ / "IN.WAV").generic_string());
    const Result result =
        run({L"render", L"-i", file(L"in.wav"), L"-o", other, L"soft_distortion"});
    EXPECT_EQ(result.code, 1u);
    EXPECT_NE(result.err.find("is the same file as the input"), std::string::npos) << result.err;
    EXPECT_EQ(slurp(folder_ / "in.wav"), slurp(fs::path(LINUX_REFERENCE_DIR) / "source.wav"));
}

}  // namespace
}  // namespace audio_modules

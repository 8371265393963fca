// The fuzz targets' inputs in the normal suite: each reproducer a fuzzer found, and each seed,
// played through the same script code against the libraries of this build.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "HostScript.h"
#include "ModulePaths.h"
#include "ProjectModule.h"
#include "RiffBuilder.h"
#include "WaveScript.h"

namespace audio_modules {

namespace {

namespace fs = std::filesystem;

// Turns each regular file below fuzz_cases into one parameterised test. The folders carry the
// meaning: a file's parent names the target, which sends its bytes either to the wave script or to
// a module library opened by that name, and the grandparent tells seeds from reproducers. The list
// is read from disk when the suite is instantiated, so a new file needs no code, and again by the
// last test, which fails if a target has no seeds.
struct FuzzCase {
    std::string target;  // wave_file or a module library's name
    fs::path file;
};

// Reproducers under fuzz_cases/reproducers/<target>/, seeds under fuzz_cases/fuzz_corpus/<target>/.
void PrintTo(const FuzzCase& fuzzCase, std::ostream* out) { *out << fuzzCase.file.string(); }

std::vector<FuzzCase> fuzzCases() {
    std::vector<FuzzCase> cases;
    const fs::path root = fs::path(executableFolder()) / "fuzz_cases";
    std::error_code error;
    // With the error code, a missing root gives an empty walk instead of an exception while the
    // tests are being registered.
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        if (entry.is_regular_file()) {
            cases.push_back({entry.path().parent_path().filename().string(), entry.path()});
        }
    }
    return cases;
}

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, which the test's first assertion reports.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzRegression : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(FuzzRegression, PlaysThroughWithoutAFault) {
    const FuzzCase& fuzzCase = GetParam();
    const std::vector<uint8_t> bytes = readAll(fuzzCase.file);
    ASSERT_FALSE(bytes.empty()) << fuzzCase.file;
    if (fuzzCase.target == "wave_file") {
        playWaveScript(bytes.data(), bytes.size());
        return;
    }
    auto library = openProjectModule(fuzzCase.target);
    const fs::path folder = temporaryPath("fuzz-" + fuzzCase.target);
    fs::create_directories(folder);
    playHostScript(*library, bytes.data(), bytes.size(), folder.string());
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(fuzzCases()),
                         [](const ::testing::TestParamInfo<FuzzCase>& info) {
                             // gtest needs unique names of letters, digits and underscores:
                             // fuzz_corpus/wave_file/short-1.bin becomes
                             // fuzz_corpus_wave_file_short_1. The extension is dropped, so files
                             // in one folder must differ in their stems.
                             std::string name =
                                 info.param.file.parent_path().parent_path().filename().string() +
                                 "_" + info.param.target + "_" + info.param.file.stem().string();
                             for (char& c : name) {
                                 // isalnum is undefined for a negative char, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(FuzzCases, EveryTargetHasItsSeeds) {
    for (const char* target : {"wave_file", "soft_distortion", "wave_player", "band_equalizer"}) {
        int seeds = 0;
        for (const FuzzCase& fuzzCase : fuzzCases()) {
            seeds += fuzzCase.target == target &&
                     fuzzCase.file.parent_path().parent_path().filename() == "fuzz_corpus";
        }
        EXPECT_GT(seeds, 0) << target;
    }
}

}  // namespace

}  // namespace audio_modules

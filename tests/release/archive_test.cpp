// The DLLs of a release archive, unpacked into a folder given on the command line, as the
// Windows host meets them: who they say they are, what they export and import, the version
// in their file properties, and a short render of each.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "EventFrameHost.h"
#include "RiffBuilder.h"

namespace audio_modules {

namespace {

// Tests each packaged DLL through two views: as a module created and run through the host classes,
// and as a file whose PE tables and version resource are read directly. The parameterized
// ArchiveTest cases run once per row of ArchivedModules, while the ArchiveRender cases pick one
// row by index and compare a short render with computed values. Both kinds find their DLL through
// pathOf, which reads this folder, so main must set it before RUN_ALL_TESTS.
std::string archiveFolder;

// What one DLL must report. The name serves as file name stem, as suffix of the test names, and as
// expected text in the version resource. The frame decides which entry point is asked for the
// identity.
struct ArchivedModule {
    const char* name;
    ModuleFrame frame;
    const char* identifier;
    const char* displayName;
    // Only the beginning is compared, so the rest of the about text may differ.
    const char* aboutStart;
    std::vector<std::string> exports;  // sorted
};

// The render tests address these rows by index (0 player, 1 distortion, 2 equalizer), so a new row
// belongs at the end.
const ArchivedModule ArchivedModules[] = {
    {"wave_player",
     ModuleFrame::Module,
     "KV_Reelcaster2+",
     "korvath Reelcaster2+ module ",
     "KV Reelcaster2+ V1.1.3\nPlays 16-bit and 24-bit PCM WAVE files",
     {"getModuleProperties", "makeModule"}},
    {"soft_distortion",
     ModuleFrame::Module,
     "KV_Mellowclip",
     "korvath KV_Mellowclip 1.2+",
     "Soft Distortion module V1.2\n",
     {"getModuleProperties", "makeModule"}},
    {"band_equalizer",
     ModuleFrame::EventList,
     "M-PentaEq5",
     "Morvekthane Penta EQ 5",
     "",
     {"main"}},
};

std::string pathOf(const ArchivedModule& module) {
    return archiveFolder + "\\" + module.name + ".dll";
}

// Import tables may spell a DLL name in any case, so names are folded before the lookup. The cast
// to unsigned char matters because std::tolower is undefined for negative values other than EOF.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The library's image as the loader mapped it, with its export and import directories.
class MappedImage {
public:
    // A successful load adds a reference to the DLL, which the destructor gives back. The methods
    // below read through the handle, so check loaded() first.
    explicit MappedImage(const std::string& path) : handle_(LoadLibraryA(path.c_str())) {}
    ~MappedImage() {
        if (handle_ != nullptr) FreeLibrary(handle_);
    }
    // A copy would free the same reference a second time.
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    bool loaded() const { return handle_ != nullptr; }

    // Exported names, sorted; ordinal-only exports appear as "#<ordinal>".
    std::vector<std::string> exports() const {
        const IMAGE_DATA_DIRECTORY& entry = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        const auto* table = at<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
        const auto* names = at<DWORD>(table->AddressOfNames);
        std::vector<std::string> result;
        // The name table holds RVAs, not pointers, so each entry goes through at() again.
        for (DWORD i = 0; i < table->NumberOfNames; ++i) result.push_back(at<char>(names[i]));
        // Adds one entry for each function beyond the number of names: with Base 1, two names and
        // three functions, i is 2 and "#3" is added. No expected list holds such a text, so the
        // comparison then fails.
        for (DWORD i = table->NumberOfNames; i < table->NumberOfFunctions; ++i) {
            result.push_back("#" + std::to_string(table->Base + i));
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // Libraries imported at load time and delay-loaded, in lower case.
    std::set<std::string> imports() const {
        std::set<std::string> result;
        const IMAGE_DATA_DIRECTORY& entry = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        // The descriptor array carries no count; an entry with a zero Name ends it.
        for (const auto* d = at<IMAGE_IMPORT_DESCRIPTOR>(entry.VirtualAddress); d->Name != 0; ++d) {
            result.insert(lowered(at<char>(d->Name)));
        }
        // Delay-loaded libraries are not listed one by one. This single marker stands for them,
        // and as it is not among the allowed names, the import test fails on it.
        if (directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size != 0)
            result.insert("(delay-loaded)");
        return result;
    }

private:
    // A module handle is the image's base address, and the loader has placed the sections at their
    // virtual addresses, so an RVA is simply an offset from it. In the raw file the same RVA would
    // first need translating through the section table.
    template <typename T>
    const T* at(DWORD rva) const {
        return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(handle_) + rva);
    }
    // RVA 0 is the DOS header, whose e_lfanew leads to the NT headers. IMAGE_NT_HEADERS has the
    // bitness of this test program, which fits because a process can load only DLLs of its own
    // bitness as code.
    const IMAGE_DATA_DIRECTORY& directory(int index) const {
        const auto* dos = at<IMAGE_DOS_HEADER>(0);
        return at<IMAGE_NT_HEADERS>(dos->e_lfanew)->OptionalHeader.DataDirectory[index];
    }

    HMODULE handle_;
};

// One text of the file's version resource (US English, Unicode), or "" without it.
std::string versionText(const std::vector<char>& info, const char* field) {
    void* text = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + field;
    // The returned length counts the terminating null, so a text of five characters reports 6 and
    // the last one is dropped. The text pointer leads into info, hence the copy into a string.
    if (!VerQueryValueA(info.data(), key.c_str(), &text, &length) || length == 0) return "";
    return std::string(static_cast<const char*>(text), length - 1);
}

class ArchiveTest : public ::testing::TestWithParam<ArchivedModule> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies may use library
    // without checking it.
    void SetUp() override {
        std::string error;
        library = ModuleLibrary::open(pathOf(GetParam()), error);
        ASSERT_NE(library, nullptr) << error;
    }

    std::unique_ptr<ModuleInstance> openModule() {
        auto module = createInstance(*library, HostOptions{});
        EXPECT_NE(module, nullptr);
        if (module != nullptr) module->open();
        return module;
    }

    std::unique_ptr<ModuleLibrary> library;
};

TEST_P(ArchiveTest, IdentifiesItself) {
    const ArchivedModule& expected = GetParam();
    // Fatal, because the frame selects the query below and the wrong one would be put to the DLL.
    ASSERT_EQ(library->frame(), expected.frame);
    std::string identifier, name, about;
    if (expected.frame == ModuleFrame::Module) {
        ModuleProperties props{};
        ASSERT_EQ(library->getModuleProperties()(0, &props), 1);
        identifier = props.identifier, name = props.name, about = props.about;
    } else {
        EventFrameHost host(*library, HostOptions{});
        EventModuleInfo info{};
        ASSERT_NE(host.dispatch(EventOpcode::GetModuleInfo, 0, 0, &info), 0);
        identifier = info.identifier, name = info.name, about = info.about;
        EXPECT_NE(about.find("Version 0.90"), std::string::npos) << about;
    }
    EXPECT_EQ(identifier, expected.identifier);
    EXPECT_EQ(name, expected.displayName);
    // An about text shorter than the expected start compares as unequal, so it fails too.
    EXPECT_EQ(about.compare(0, std::string(expected.aboutStart).size(), expected.aboutStart), 0)
        << about;
}

TEST_P(ArchiveTest, ExportsOnlyItsEntryPointsAndImportsOnlySystemLibraries) {
    const MappedImage image(pathOf(GetParam()));
    ASSERT_TRUE(image.loaded());
    // Both sides are sorted, so the linker's order has no influence, and one export too many or
    // too few fails.
    EXPECT_EQ(image.exports(), GetParam().exports);
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll"};
    for (const std::string& imported : image.imports()) {
        EXPECT_EQ(system.count(imported), 1u) << imported;
    }
}

TEST_P(ArchiveTest, CarriesTheReleaseVersionInItsFileProperties) {
    const std::string path = pathOf(GetParam());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    // A size of 0 means that no version information could be found, which leaves nothing to read.
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The path "\\" selects the fixed, binary part of the resource. The pointer leads into info,
    // which must outlive it.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    const DWORD major = MODULES_VERSION_MAJOR, minor = MODULES_VERSION_MINOR,
                patch = MODULES_VERSION_PATCH;
    // Each 32-bit field packs two 16-bit numbers, the first in the high half: version 1.2.3 gives
    // 0x00010002 here and 0x00030000 in the LS field.
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);

    EXPECT_EQ(versionText(info, "FileVersion"), MODULES_VERSION);
    EXPECT_EQ(versionText(info, "ProductVersion"), MODULES_VERSION);
    EXPECT_EQ(versionText(info, "ProductName"), MODULES_PRODUCT);
    EXPECT_EQ(versionText(info, "OriginalFilename"), std::string(GetParam().name) + ".dll");
    // Position 0 means that the description begins with the module's name.
    EXPECT_EQ(versionText(info, "FileDescription").find(GetParam().name), 0u);
    EXPECT_NE(versionText(info, "LegalCopyright").find("MIT License"), std::string::npos);
}

TEST(ArchiveRender, DistortionShapesASteadyInputAsItsCurveSays) {
    std::string error;
    auto library = ModuleLibrary::open(pathOf(ArchivedModules[1]), error);
    ASSERT_NE(library, nullptr) << error;
    auto module = createInstance(*library, HostOptions{});
    ASSERT_NE(module, nullptr);
    module->open();
    const int32_t in = module->findPin("Signal In", PinDirection::In);
    const int32_t out = module->findPin("Signal Out", PinDirection::Out);
    module->fill(in, 0.1f);  // Shape and Limit keep their defaults of 5 V
    module->sendStatus(in, PinStatus::Streaming);
    module->run(256);
    // The input is constant and every sample is checked from the first one, so a fade-in or a late
    // start would fail.
    for (int32_t i = 0; i < 256; ++i) ASSERT_NEAR(module->block(out)[i], 0.23104f, 1e-5f) << i;
}

TEST(ArchiveRender, EqualizerRaisesATuneAtItsMidBandByTheMidGain) {
    std::string error;
    auto library = ModuleLibrary::open(pathOf(ArchivedModules[2]), error);
    ASSERT_NE(library, nullptr) << error;
    HostOptions options;
    // One block holds the whole render: 4410 samples are 0.1 s at 44100 Hz, or 22 periods of the
    // 220 Hz tone.
    options.blockSize = 4410;
    auto module = createInstance(*library, options);
    ASSERT_NE(module, nullptr);
    module->open();
    const int32_t in = module->findPin("Input", PinDirection::In);
    const int32_t out = module->findPin("Output", PinDirection::Out);
    const int32_t midGain = module->findPin("Mid Gain", PinDirection::In);
    module->fill(midGain, 1.2f);  // +12 dB at "Mid Cut"'s default of 220 Hz
    const double pi = std::acos(-1.0);
    for (int32_t i = 0; i < 4410; ++i) {
        module->block(in)[i] = static_cast<float>(0.1 * std::sin(2 * pi * 220.0 * i / 44100.0));
    }
    module->sendStatus(in, PinStatus::Streaming);
    module->run(4410);
    float peak = 0.0f;
    // Only the second half counts, 11 full periods, so that the filter's starting transient stays
    // out of the peak.
    for (int32_t i = 2205; i < 4410; ++i) peak = std::max(peak, std::fabs(module->block(out)[i]));
    // A gain of 12 dB is a factor of about 3.98, so the 0.1 input should peak near 0.398.
    EXPECT_NEAR(20.0 * std::log10(peak / 0.1), 12.0, 0.2);
}

TEST(ArchiveRender, PlayerPlaysAFileFrameByFrameWhileTheGateIsOn) {
    std::string error;
    auto library = ModuleLibrary::open(pathOf(ArchivedModules[0]), error);
    ASSERT_NE(library, nullptr) << error;
    std::vector<int16_t> samples;
    // Interleaved frames, left then right: frame 3 is {150, -3}. The slopes differ, so swapped
    // channels or a shift by one frame would show. The largest value, 511 * 50 = 25550, still fits
    // 16 bits.
    for (int16_t i = 0; i < 512; ++i) samples.insert(samples.end(), {int16_t(i * 50), int16_t(-i)});
    const std::string file = temporaryPath("archive-player.wav");
    ASSERT_TRUE(RiffBuilder().fmt(WaveFormat{}).data16(samples).write(file));

    auto module = createInstance(*library, HostOptions{});
    ASSERT_NE(module, nullptr);
    module->open();
    const int32_t waveFile = module->findPin("Wave File in", PinDirection::In);
    const int32_t gate = module->findPin("Gate", PinDirection::In);
    const int32_t repeat = module->findPin("Repeat", PinDirection::In);
    module->setChoice(repeat, 0);  // no level dip near the loop points
    module->sendStatus(repeat, PinStatus::Changed);
    module->setText(waveFile, file);
    module->sendStatus(waveFile, PinStatus::Changed);
    module->fill(gate, 1.0f);
    module->sendStatus(gate, PinStatus::Streaming);
    // Half of the file's 512 frames.
    module->run(256);
    const float* left = module->block(module->findPin("Output L", PinDirection::Out));
    const float* right = module->block(module->findPin("Output R", PinDirection::Out));
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_FLOAT_EQ(left[i], samples[2 * i] / 32766.0f) << i;  // the reader's 16-bit scale
        ASSERT_FLOAT_EQ(right[i], samples[2 * i + 1] / 32766.0f) << i;
    }
    DeleteFileA(file.c_str());
}

// The generator ends each test name with the module's name, as in
// "Archive/ArchiveTest.IdentifiesItself/wave_player". GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Archive, ArchiveTest, ::testing::ValuesIn(ArchivedModules),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace audio_modules

int main(int argc, char** argv) {
    using namespace audio_modules;
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argv, so only the folder may remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: archive_test FOLDER (the unpacked archive's DLLs)\n");
        return 1;
    }
    archiveFolder = argv[1];
    return RUN_ALL_TESTS();
}

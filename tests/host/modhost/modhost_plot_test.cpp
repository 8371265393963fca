// `plot -o` as a user runs it: what it writes, what it refuses to write over, and why it
// could not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FolderTest.h"
#include "RunCommand.h"

namespace audio_modules {

namespace fs = std::filesystem;

using namespace std::string_literals;

namespace {

// Runs the built modhost's plot command through the shell and judges it by its exit code, its
// messages and the files in the fixture's folder. plot() draws band_equalizer with one setting to
// a given output, file() gives the full path of a name in the folder, and write() puts bytes there
// before a run. A result is checked by its structure, with expectPlotPng and expectPlotSvg, or
// byte for byte against another plot. That second way rests on equal settings giving equal bytes.
class ModhostPlotTest : public FolderTest {
protected:
    ModhostPlotTest() : FolderTest("modhost-plot-test") {}

    // The setting and the output are quoted because a setting such as Mid Gain=6 holds a space and
    // has to reach modhost as one argument.
    Result plot(const std::string& output, const std::string& setting = "Mid Gain=6") {
        return runCommand(quoted(MODHOST_PATH) + " plot band_equalizer " + quoted(setting) +
                              " -o " + quoted(output),
                          folder);
    }
    std::string file(const std::string& name) const { return (folder / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before a later plot looks at the file.
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
};

const std::string PngSignature = "\x89PNG\r\n\x1a\n";

// Folds four bytes together, most significant first, as PNG stores its integers: 00 00 03 84 gives
// 3 * 256 + 132 = 900. The cast keeps a byte of 0x80 or more from being sign-extended where char
// is signed. The caller makes sure that at + 4 bytes are there.
uint32_t bigEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void expectPlotPng(const std::string& png) {
    // A PNG starts with 8 signature bytes and an IHDR chunk of 4 + 4 + 13 + 4 = 25, so 33 bytes
    // cover each fixed offset read below. A failure here leaves this helper, not the test that
    // called it.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), PngSignature);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(png, 16), 900u);  // the SVG's width and height
    EXPECT_EQ(bigEndian(png, 20), 540u);
    EXPECT_GT(png.size(), 5000u);  // drawn, not blank
    // The closing IEND chunk has no data: length, type and checksum of 4 bytes each. Its type
    // therefore starts 8 bytes before the end, and a file cut short fails here.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

void expectPlotSvg(const std::string& svg) {
    // rfind from position 0 can match nowhere but at the start, so this asks whether the text
    // begins with the declaration.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<polyline class=\"curve\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(ModhostPlotTest, WritesSvgOrPngAsTheNameSaysAndTheSvgToStandardOutputForADash) {
    const Result svg = plot(file("eq.svg"));
    ASSERT_EQ(svg.code, 0) << svg.err;
    expectPlotSvg(slurp(file("eq.svg")));

    // The upper-case extension shows that the kind is chosen without regard to case.
    const Result png = plot(file("eq.PNG"));
    ASSERT_EQ(png.code, 0) << png.err;
    expectPlotPng(slurp(file("eq.PNG")));

    const Result out = plot("-");
    ASSERT_EQ(out.code, 0) << out.err;
    expectPlotSvg(out.out);
    // The report goes to standard error because standard output carries the drawing; mixed in, it
    // would spoil the SVG.
    EXPECT_NE(out.err.find("wrote the SVG"), std::string::npos) << out.err;
    EXPECT_FALSE(fs::exists(folder / "-"));
}

// Each case: what is at the output before, and whether plot may replace it.
TEST_F(ModhostPlotTest, ReplacesOnlyAnEarlierPlotOfTheSameKind) {
    // The s suffix keeps the zero bytes: a plain literal would end at the first of them, after
    // five characters.
    const std::string wave = "RIFF\x24\0\0\0WAVEfmt "s;
    // Drawn with other settings than plot() draws, so that a replaced file differs.
    ASSERT_EQ(plot(file("earlier.svg"), "Mid Gain=-6").code, 0);
    ASSERT_EQ(plot(file("earlier.png"), "Mid Gain=-6").code, 0);
    const std::string earlierSvg = slurp(file("earlier.svg"));
    const std::string earlierPng = slurp(file("earlier.png"));
    // The two fresh plots use plot()'s default setting, so they are what a replaced file must
    // equal.
    ASSERT_EQ(plot(file("fresh.svg")).code, 0);
    ASSERT_EQ(plot(file("fresh.png")).code, 0);
    struct Case {
        std::string name;
        std::string before;
        bool replaced;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"song.wav", wave, false, "names neither"},
        {"song.svg", wave, false, "song.svg exists and is not an SVG plot"},
        {"notes.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n",
         false, "is not an SVG plot"},
        {"photo.png", PngSignature + std::string(40, 'x'), false, "is not a PNG plot"},
        {"svg-as.png", earlierSvg, false, "is not a PNG plot"},
        {"png-as.svg", earlierPng, false, "is not an SVG plot"},
        {"again.svg", earlierSvg, true, ""},
        {"again.png", earlierPng, true, ""},
        // The guide's pictures, drawn before plots carried their marker.
        {"guide.svg", slurp(GUIDE_PLOT), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.before);
        const Result result = plot(file(c.name));
        if (c.replaced) {
            EXPECT_EQ(result.code, 0) << result.err;
            // The extension picks the reference: again.png is held against fresh.png, guide.svg
            // against fresh.svg.
            const std::string fresh = file("fresh" + fs::path(c.name).extension().string());
            EXPECT_TRUE(slurp(file(c.name)) == slurp(fresh)) << "not replaced";
        } else {
            EXPECT_EQ(result.code, 1);
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_TRUE(slurp(file(c.name)) == c.before) << "changed";
        }
    }
}

// Each case: the output, the exit code and what the message says.
TEST_F(ModhostPlotTest, SaysWhyItCannotWrite) {
    // A regular file used as a folder in a path, which makes the system answer "Not a directory".
    write("plain", "a file");
    struct Case {
        std::string output;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {file("plot.txt"), 1, "end the name in .svg or .png"},
        {file("plot"), 1, "end the name in .svg or .png"},
        {file("missing/plot.svg"), 2, "missing/plot.svg: No such file or directory"},
        {file("plain/plot.png"), 2, "plain/plot.png: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Result result = plot(c.output);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(c.output));
    }
    // Nothing is left behind beside the outputs, temporary files included.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
    }
    // directory_iterator gives its entries in no set order, so they are sorted before the
    // comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"plain", "stderr.txt", "stdout.txt"}));
}

// A file size limit stands in for a full disk: the write fails part way.
TEST_F(ModhostPlotTest, AWriteThatFailsPartWayLeavesTheEarlierPlot) {
    ASSERT_EQ(plot(file("eq.svg"), "Mid Gain=-6").code, 0);
    const std::string earlier = slurp(file("eq.svg"));
    // With SIGXFSZ ignored, which modhost inherits from the shell, a write past the limit returns
    // an error instead of killing the process. The limit of 4 counts the shell's blocks, a few
    // kilobytes at most, so the drawing has to be larger than that.
    const Result result =
        runCommand("trap '' XFSZ; ulimit -f 4; " + quoted(MODHOST_PATH) +
                       " plot band_equalizer 'Mid Gain=6' -o " + quoted(file("eq.svg")),
                   folder);
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("eq.svg: File too large"), std::string::npos) << result.err;
    EXPECT_TRUE(slurp(file("eq.svg")) == earlier) << "changed";
    EXPECT_FALSE(fs::exists(folder / ".eq.svg.modhost-partial"));
}

}  // namespace

}  // namespace audio_modules

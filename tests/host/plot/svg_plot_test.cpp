// The response plot's SVG: one polyline per curve, texts escaped, the bands marked.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Errors.h"
#include "SvgPlot.h"

namespace audio_modules {
namespace {

// Writes response plots to a file, reads one back as text and looks for pieces of SVG in it.
// flatCurve makes the input, plotted does the round trip through the file, and occurrences counts
// repeated elements. The checks compare substrings and do not parse the XML.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character on, so overlapping matches count too: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

ResponseCurve flatCurve(const std::string& label, double db) {
    ResponseCurve curve;
    curve.label = label;
    // Doubling from 20 Hz gives eleven points, the last at 20480, all at the same level.
    for (double hz = 20.0; hz < 22050.0; hz *= 2.0) {
        curve.hz.push_back(hz);
        curve.db.push_back(db);
    }
    curve.bandHz = {440.0};
    curve.bandNames = {"Mid"};
    return curve;
}

std::string plotted(const std::vector<ResponseCurve>& curves, const std::string& title) {
    const std::string path = testing::TempDir() + "svg_plot_test.svg";
    writeResponsePlot(path, title, curves, 44100);
    std::ifstream file(path);
    // The empty braces make the end-of-stream iterator, so the whole file is read.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(SvgPlot, OnePolylinePerCurveWithEveryTextEscaped) {
    const std::string svg = plotted({flatCurve("Gain=6 & <more>", 6), flatCurve("Gain=-6", -6)},
                                    "eq: <response> & more");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<polyline"), 2u);
    EXPECT_NE(svg.find("eq: &lt;response&gt; &amp; more"), std::string::npos);
    EXPECT_NE(svg.find("Gain=6 &amp; &lt;more&gt;"), std::string::npos);
    // The escaped label was found above; this makes sure the raw one is not written anywhere as
    // well.
    EXPECT_EQ(svg.find("<more>"), std::string::npos);
    // The angle brackets tie the match to an element's whole text.
    EXPECT_NE(svg.find(">Mid 440<"), std::string::npos);
}

TEST(SvgPlot, AFileItCannotWriteIsAFailure) {
    EXPECT_THROW(writeResponsePlot("/nonexistent-folder/plot.svg", "t", {flatCurve("a", 0)}, 44100),
                 Failure);
}

}  // namespace
}  // namespace audio_modules

/*
 * Draws response curves as an SVG document built in memory, then hands the finished text to
 * writePlotFile. The scales are settled first from all curves together, and every drawing step
 * places its elements through that one Axes object, so grid, labels, bands and curves line up. SVG
 * paints in document order, so the curves come after the grid and the band lines and lie on top of
 * them. Text taken from titles, settings and pin names goes through escaped() before it enters the
 * markup.
 */
#include "SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "PlotFile.h"

namespace audio_modules {

namespace {

// Sizes in SVG units. The margins leave a plot area of 800 by 430, with room for the title above
// and the axis labels at the left and below.
constexpr double Width = 900, Height = 540;
constexpr double Left = 70, Right = 30, Top = 50, Bottom = 60;
constexpr double AreaWidth = Width - Left - Right, AreaHeight = Height - Top - Bottom;
constexpr double FontSize = 12;
// A sans-serif character's advance, on the wide side, so that a text's box is never smaller
// than what is drawn.
constexpr double CharWidth = 0.6;
// The 20 units allow a margin of 10 on each side of the legend, which starts at Left + 10. That
// makes 780 / 7.2, rounded down to 108 characters.
constexpr size_t LegendChars = static_cast<size_t>((AreaWidth - 20) / (CharWidth * FontSize));

// Counts bytes, so a character of several UTF-8 bytes is taken as wider than it is, never
// narrower.
double textWidth(const std::string& text, double size = FontSize) {
    return static_cast<double>(text.size()) * CharWidth * size;
}

// Curve n's colour: hues a golden angle apart, so that no two curves share one however many
// there are, at a lightness that reads on white.
std::string colour(size_t n) {
    // The hue is in sixths of the circle, from 0 up to but not including 6, so its whole part is a
    // valid index into `order`. Curve 0 has hue 215 / 60 = 3.58, sector 3: blue gets the full
    // chroma, green the second part, red only the base, which gives #1855aa.
    const double hue = std::fmod(215.0 + 137.50776 * static_cast<double>(n), 360.0) / 60.0;
    const double lightness = n % 2 == 0 ? 0.38 : 0.46, saturation = 0.75;
    const double chroma = (1.0 - std::fabs(2.0 * lightness - 1.0)) * saturation;
    const double second = chroma * (1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0));
    double rgb[3] = {0, 0, 0};
    const int sector = static_cast<int>(hue);
    // For each sector, the channel that gets `chroma` and the one that gets `second`; the third
    // stays at 0 until the base is added.
    const int order[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}};
    rgb[order[sector][0]] = chroma;
    rgb[order[sector][1]] = second;
    // Exactly room for the hash, six hex digits and the terminating zero. Lightness and chroma
    // keep each channel between 0 and 255, so none needs a third digit.
    char text[8];
    const double base = lightness - chroma / 2.0;
    std::snprintf(text, sizeof text, "#%02x%02x%02x",
                  static_cast<int>(std::lround((rgb[0] + base) * 255)),
                  static_cast<int>(std::lround((rgb[1] + base) * 255)),
                  static_cast<int>(std::lround((rgb[2] + base) * 255)));
    return text;
}

// The horizontal extent of a label. The vertical one is not needed, since labels are compared only
// within a row.
struct Box {
    double left, right;
};

// A band label: the names of the bands at one frequency, placed beside its line.
struct BandLabel {
    double x;  // of the line
    std::string text;
    bool before = false;  // drawn to the left of the line, which lies near the right edge
    int row = 0;
    // The gap of 3 and the side have to match the x position and the text anchor that writeBands
    // writes, or the overlap test would work on other places than those drawn.
    Box box() const {
        const double width = textWidth(text);
        return before ? Box{x - 3 - width, x - 3} : Box{x + 3, x + 3 + width};
    }
};

// Each label beside its line, on the right unless it would leave the plot, in the highest
// row where it overlaps no label already placed.
void placeBandLabels(std::vector<BandLabel>& labels) {
    std::vector<std::vector<Box>> rows;
    for (BandLabel& label : labels) {
        // The limit is 868. A label of 10 characters is 72 wide, so beside a line at x = 800 it
        // would end at 875; it goes to the left instead and covers 725 to 797.
        label.before = label.x + 3 + textWidth(label.text) > Left + AreaWidth - 2;
        const Box box = label.box();
        size_t row = 0;
        // Labels in one row keep at least 4 units between them; a gap of exactly 4 is accepted.
        auto clashes = [&](const Box& other) {
            return box.left < other.right + 4 && other.left < box.right + 4;
        };
        // The search ends at the latest one past the last row, where a new, empty row is added, so
        // every label finds a place.
        while (row < rows.size() && std::any_of(rows[row].begin(), rows[row].end(), clashes)) {
            ++row;
        }
        if (row == rows.size()) rows.emplace_back();
        rows[row].push_back(box);
        label.row = static_cast<int>(row);
    }
}

// Works in one pass over the input, so the ampersands of the entities it adds are not escaped
// again.
std::string escaped(const std::string& text) {
    std::string result;
    for (char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

// The text in lines of at most `width` characters, broken after commas where it can be.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t from = 0;
    // Each piece keeps its comma and space, which count towards the width. With a width of 10,
    // "a=1, b=2, c=3" becomes "a=1, b=2, " and "c=3".
    while (from < text.size()) {
        size_t comma = text.find(", ", from);
        const size_t to = comma == std::string::npos ? text.size() : comma + 2;
        const std::string piece = text.substr(from, to - from);
        if (!line.empty() && line.size() + piece.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += piece;
        from = to;
    }
    // An empty text still gives one empty line, so the result is never empty.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Gives 20 as "20", 1000 as "1k" and 2500 as "2.5k".
std::string hzLabel(double hz) {
    std::ostringstream text;
    if (hz >= 1000) {
        text << hz / 1000 << "k";
    } else {
        text << hz;
    }
    return text.str();
}

// The plot's scales: a logarithmic frequency axis and a dB axis in steps of 6 or 12 dB that
// holds every curve, within -96 dB.
struct Axes {
    double hzMin, hzMax, dbMin, dbMax, dbStep;

    // Equal frequency ratios take equal widths: hzMin lies at 70, the left edge, and hzMax at 870,
    // the right one. The frequency must be above zero.
    double x(double hz) const {
        return Left + AreaWidth * std::log(hz / hzMin) / std::log(hzMax / hzMin);
    }
    // SVG's y grows downwards, so dbMax lies at the top. Levels outside the range are drawn on the
    // edge, as for a measured -120 dB when the axis ends at -96.
    double y(double db) const {
        return Top + AreaHeight * (dbMax - std::clamp(db, dbMin, dbMax)) / (dbMax - dbMin);
    }
    // The frequencies of the grid: 1, 2 and 5 in each decade.
    template <class Mark>
    void eachMark(Mark mark) const {
        const double marks[] = {1, 2, 5};
        // Starting at 10 makes 20 Hz the first mark, as 10 itself is below hzMin. With hzMax at
        // 24000 the last mark is 20000.
        for (double decade = 10; decade < hzMax; decade *= 10) {
            for (double m : marks) {
                const double hz = decade * m;
                if (hz < hzMin || hz > hzMax) continue;
                mark(hz);
            }
        }
    }
};

Axes axesFor(const std::vector<ResponseCurve>& curves, int rate) {
    // Both start at 0, so the range includes 0 dB even when every curve lies on one side of it.
    double lowest = 0.0, highest = 0.0;
    for (const ResponseCurve& curve : curves) {
        for (double db : curve.db) {
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
    }
    // The half step leaves at least 3 dB beyond the curves before the limits apply. A lowest level
    // of -40 gives floor(-7.17) = -8, so -48 dB; a highest of 3 gives 6, raised to 12. That span
    // of 60 dB is drawn in steps of 6.
    const double dbMin = std::max(-96.0, std::min(-12.0, 6.0 * std::floor(lowest / 6.0 - 0.5)));
    const double dbMax = std::max(12.0, 6.0 * std::ceil(highest / 6.0 + 0.5));
    return {20.0, rate / 2.0, dbMin, dbMax, dbMax - dbMin > 72.0 ? 12.0 : 6.0};
}

void writeGrid(std::ostream& svg, const Axes& axes) {
    svg << "<g class=\"grid\" stroke=\"#dddddd\">\n";
    axes.eachMark([&](double hz) {
        svg << "<line x1=\"" << axes.x(hz) << "\" y1=\"" << Top << "\" x2=\"" << axes.x(hz)
            << "\" y2=\"" << Top + AreaHeight << "\"/>\n";
    });
    // The levels are whole numbers, which a double holds exactly, so neither the loop's end nor
    // the test for the darker 0 dB line suffers from rounding.
    for (double db = axes.dbMin; db <= axes.dbMax; db += axes.dbStep) {
        svg << "<line x1=\"" << Left << "\" y1=\"" << axes.y(db) << "\" x2=\"" << Left + AreaWidth
            << "\" y2=\"" << axes.y(db) << "\"" << (db == 0.0 ? " stroke=\"#999999\"" : "")
            << "/>\n";
    }
    svg << "</g>\n";
}

void writeAxisLabels(std::ostream& svg, const Axes& axes) {
    svg << "<g class=\"labels\">\n";
    axes.eachMark([&](double hz) {
        svg << "<text x=\"" << axes.x(hz) << "\" y=\"" << Top + AreaHeight + 16
            << "\" text-anchor=\"middle\">" << hzLabel(hz) << "</text>\n";
    });
    // Runs through the same levels as writeGrid, so that each number stands at a grid line; the 4
    // units lower the baseline to centre the text on it.
    for (double db = axes.dbMin; db <= axes.dbMax; db += axes.dbStep) {
        svg << "<text x=\"" << Left - 6 << "\" y=\"" << axes.y(db) + 4 << "\" text-anchor=\"end\">"
            << db << "</text>\n";
    }
    svg << "<text x=\"" << Left + AreaWidth / 2 << "\" y=\"" << Height - 14
        << "\" text-anchor=\"middle\">Frequency (Hz)</text>\n"
        << "<text transform=\"translate(18 " << Top + AreaHeight / 2
        << ") rotate(-90)\" text-anchor=\"middle\">Magnitude (dB)</text>\n</g>\n";
}

// One label per frequency, naming every band there.
void writeBands(std::ostream& svg, const Axes& axes, const std::vector<ResponseCurve>& curves) {
    // Keyed by the frequency in whole hertz, so bands that round to the same value share one line.
    // The map's order also hands the labels to placeBandLabels from left to right.
    std::map<long, std::pair<double, std::string>> bands;
    for (const ResponseCurve& curve : curves) {
        for (size_t i = 0; i < curve.bandHz.size(); ++i) {
            auto& [hz, names] = bands[std::lround(curve.bandHz[i])];
            // The separators around both sides make only whole names match: "Low" is not found in
            // "Low Mid". A name that several curves share is thus listed once.
            if ((", " + names + ", ").find(", " + curve.bandNames[i] + ", ") != std::string::npos) {
                continue;
            }
            hz = curve.bandHz[i];
            names += (names.empty() ? "" : ", ") + curve.bandNames[i];
        }
    }
    std::vector<BandLabel> labels;
    for (const auto& [rounded, band] : bands) {
        labels.push_back({axes.x(band.first), band.second + " " + hzLabel(rounded)});
    }
    // Sets the side and the row of each label, so it has to run before anything is written.
    placeBandLabels(labels);
    svg << "<g class=\"bands\" stroke=\"#888888\" stroke-dasharray=\"4 3\">\n";
    for (const BandLabel& label : labels) {
        // The text resets the stroke it would inherit from the group, which would outline its
        // letters. Rows are 14 units apart, with baselines at 64, 78 and so on.
        svg << "<line x1=\"" << label.x << "\" y1=\"" << Top << "\" x2=\"" << label.x << "\" y2=\""
            << Top + AreaHeight << "\"/>\n"
            << "<text x=\"" << (label.before ? label.x - 3 : label.x + 3) << "\" y=\""
            << Top + 14 + 14 * label.row << "\"" << (label.before ? " text-anchor=\"end\"" : "")
            << " stroke=\"none\" fill=\"#555555\">" << escaped(label.text) << "</text>\n";
    }
    svg << "</g>\n";
}

// Each curve, and its label wrapped at its commas to the plot's width, stacked from the
// bottom.
void writeCurves(std::ostream& svg, const Axes& axes, const std::vector<ResponseCurve>& curves) {
    // The lines are collected before any is drawn, because their places depend on how many there
    // are: three lines stand at 438, 454 and 470.
    std::vector<std::pair<std::string, std::string>> legend;
    for (size_t c = 0; c < curves.size(); ++c) {
        const ResponseCurve& curve = curves[c];
        const std::string stroke = colour(c);
        svg << "<polyline class=\"curve\" fill=\"none\" stroke=\"" << stroke
            << "\" stroke-width=\"2\" points=\"";
        // Needs `hz` and `db` of equal length, as measureResponse fills them.
        for (size_t i = 0; i < curve.hz.size(); ++i) {
            svg << (i > 0 ? " " : "") << axes.x(curve.hz[i]) << ',' << axes.y(curve.db[i]);
        }
        svg << "\"><title>" << escaped(curve.label) << "</title></polyline>\n";
        for (const std::string& line : wrapped(curve.label, LegendChars)) {
            legend.emplace_back(line, stroke);
        }
    }
    for (size_t i = 0; i < legend.size(); ++i) {
        svg << "<text x=\"" << Left + 10 << "\" y=\""
            << Top + AreaHeight - 10 - 16 * (legend.size() - 1 - i) << "\" fill=\""
            << legend[i].second << "\">" << escaped(legend[i].first) << "</text>\n";
    }
}

// Below the title: a module that is not linear has no single response.
void writeLinearityNote(std::ostream& svg, const std::vector<ResponseCurve>& curves) {
    // One note serves the whole plot, with the largest difference among its curves.
    double levelDifference = 0.0;
    for (const ResponseCurve& curve : curves) {
        levelDifference = std::max(levelDifference, curve.levelDifferenceDb);
    }
    if (levelDifference <= LinearToleranceDb) return;
    char note[200];
    // The voltages in the text repeat the impulse heights in Response.cpp and have to change with
    // them.
    std::snprintf(note, sizeof note,
                  "Not linear: the response to a 0.1 V impulse differs by up to %.1f dB; "
                  "drawn for 1 V",
                  levelDifference);
    svg << "<text class=\"note\" x=\"" << Width / 2 << "\" y=\"" << Top - 8
        << "\" text-anchor=\"middle\" fill=\"#a04000\">" << escaped(note) << "</text>\n";
}

}  // namespace

void writeResponsePlot(const std::string& path, const std::string& title,
                       const std::vector<ResponseCurve>& curves, int rate) {
    const Axes axes = axesFor(curves, rate);
    std::ostringstream svg;
    svg.precision(6);
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Width << "\" height=\"" << Height
        << "\" viewBox=\"0 0 " << Width << ' ' << Height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << Width / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">"
        << escaped(title) << "</text>\n";
    writeGrid(svg, axes);
    writeAxisLabels(svg, axes);
    writeBands(svg, axes, curves);
    // The constant opens the tag and leaves it open for the attributes. It marks the file as a
    // plot that a later one may replace, and the data attributes record the axes' ranges.
    svg << SvgPlotArea << " x=\"" << Left << "\" y=\"" << Top << "\" width=\"" << AreaWidth
        << "\" height=\"" << AreaHeight << "\" fill=\"none\" stroke=\"black\" data-hz-min=\""
        << axes.hzMin << "\" data-hz-max=\"" << axes.hzMax << "\" data-db-min=\"" << axes.dbMin
        << "\" data-db-max=\"" << axes.dbMax << "\"/>\n";
    writeCurves(svg, axes, curves);
    writeLinearityNote(svg, curves);
    svg << "</svg>\n";

    writePlotFile(path, svg.str());
}

}  // namespace audio_modules

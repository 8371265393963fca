/*
 * Draws response curves as an SVG document with a logarithmic frequency axis and a decibel axis
 * fitted to the data. The axis bounds are settled first, because the two mapping functions that
 * place everything in the plot depend on them. Elements are then appended back to front: grid,
 * axis labels, band markers, frame, curves and legend. The document is built in memory and written
 * to the file in one go at the end.
 */
#include "SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "Errors.h"

namespace {

constexpr double Width = 900, Height = 540;
constexpr double Left = 70, Right = 30, Top = 50, Bottom = 60;
constexpr double AreaWidth = Width - Left - Right, AreaHeight = Height - Top - Bottom;
// Characters of the 12-pixel sans-serif legend that fit across the plot, near enough.
constexpr size_t LegendChars = static_cast<size_t>((AreaWidth - 20) / 6.6);
const char* const Colours[] = {"#1f5fbf", "#c0392b", "#27864a", "#8e44ad", "#d68910"};

// Works for element content and double-quoted attributes; single quotes pass unchanged. Going
// through the input once keeps the ampersands it writes from being escaped again.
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
    while (from < text.size()) {
        size_t comma = text.find(", ", from);
        // A piece keeps its comma and space, so the lines joined together give back the text, and
        // the trailing space counts towards the width.
        const size_t to = comma == std::string::npos ? text.size() : comma + 2;
        const std::string piece = text.substr(from, to - from);
        // With a width of 10, "A=1, B=2, C=3" fills the first line exactly with two pieces and
        // puts "C=3" on a second. A single piece longer than the width stays whole on its own
        // line.
        if (!line.empty() && line.size() + piece.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += piece;
        from = to;
    }
    // Empty text still gives one empty line, so the result is never empty.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// For example, 440 gives "440" and 1500 gives "1.5k".
std::string hzLabel(double hz) {
    std::ostringstream text;
    if (hz >= 1000) {
        text << hz / 1000 << "k";
    } else {
        text << hz;
    }
    return text.str();
}

}  // namespace

void writeResponsePlot(const std::string& path, const std::string& title,
                       const std::vector<ResponseCurve>& curves, int rate) {
    const double hzMin = 20.0, hzMax = rate / 2.0;
    // Starting both at 0 keeps the 0 dB level within the axis whatever the curves hold.
    double lowest = 0.0, highest = 0.0;
    for (const ResponseCurve& curve : curves) {
        for (double db : curve.db) {
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
    }
    // The bounds are multiples of 6 with at least 3 dB to spare beyond the data: a lowest value of
    // -20 gives -24, a highest of 10 gives 18. The axis reaches at least from -12 to 12 and stops
    // at -96 below, however deep a curve goes.
    const double dbMin = std::max(-96.0, std::min(-12.0, 6.0 * std::floor(lowest / 6.0 - 0.5)));
    const double dbMax = std::max(12.0, 6.0 * std::ceil(highest / 6.0 + 0.5));
    const double dbStep = dbMax - dbMin > 72.0 ? 12.0 : 6.0;
    // 20 Hz falls on the left edge at 70 and rate / 2 on the right edge at 870; equal ratios of
    // frequency take equal widths.
    auto x = [&](double hz) {
        return Left + AreaWidth * std::log(hz / hzMin) / std::log(hzMax / hzMin);
    };
    // SVG's y grows downwards, so dbMax is at the top. Clamping makes a curve below dbMin run
    // along the bottom edge instead of leaving the plot.
    auto y = [&](double db) {
        return Top + AreaHeight * (dbMax - std::clamp(db, dbMin, dbMax)) / (dbMax - dbMin);
    };

    std::ostringstream svg;
    svg.precision(6);
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Width << "\" height=\"" << Height
        << "\" viewBox=\"0 0 " << Width << ' ' << Height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << Width / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">"
        << escaped(title) << "</text>\n";

    svg << "<g class=\"grid\" stroke=\"#dddddd\">\n";
    const double marks[] = {1, 2, 5};
    for (double decade = 10; decade < hzMax; decade *= 10) {
        for (double mark : marks) {
            const double hz = decade * mark;
            // Drops the marks outside the axis: 10 Hz at the start and, at a rate of 48000, 50 kHz
            // at the end. The label loop below has to pick the same marks.
            if (hz < hzMin || hz > hzMax) continue;
            svg << "<line x1=\"" << x(hz) << "\" y1=\"" << Top << "\" x2=\"" << x(hz) << "\" y2=\""
                << Top + AreaHeight << "\"/>\n";
        }
    }
    for (double db = dbMin; db <= dbMax; db += dbStep) {
        // The bounds and steps are whole numbers, so the sums are exact and comparing with 0.0 is
        // reliable.
        svg << "<line x1=\"" << Left << "\" y1=\"" << y(db) << "\" x2=\"" << Left + AreaWidth
            << "\" y2=\"" << y(db) << "\"" << (db == 0.0 ? " stroke=\"#999999\"" : "") << "/>\n";
    }
    // The labels need a group of their own, since text inside the grid's group would inherit its
    // grey stroke.
    svg << "</g>\n<g class=\"labels\">\n";
    for (double decade = 10; decade < hzMax; decade *= 10) {
        for (double mark : marks) {
            const double hz = decade * mark;
            if (hz < hzMin || hz > hzMax) continue;
            svg << "<text x=\"" << x(hz) << "\" y=\"" << Top + AreaHeight + 16
                << "\" text-anchor=\"middle\">" << hzLabel(hz) << "</text>\n";
        }
    }
    for (double db = dbMin; db <= dbMax; db += dbStep) {
        svg << "<text x=\"" << Left - 6 << "\" y=\"" << y(db) + 4 << "\" text-anchor=\"end\">" << db
            << "</text>\n";
    }
    svg << "<text x=\"" << Left + AreaWidth / 2 << "\" y=\"" << Height - 14
        << "\" text-anchor=\"middle\">Frequency (Hz)</text>\n"
        << "<text transform=\"translate(18 " << Top + AreaHeight / 2
        << ") rotate(-90)\" text-anchor=\"middle\">Magnitude (dB)</text>\n</g>\n";

    // The set merges bands that several curves share at the same frequency and name, and sorts the
    // rest by frequency.
    std::set<std::pair<double, std::string>> bands;
    for (const ResponseCurve& curve : curves) {
        for (size_t i = 0; i < curve.bandHz.size(); ++i) {
            bands.insert({curve.bandHz[i], curve.bandNames[i]});
        }
    }
    svg << "<g class=\"bands\" stroke=\"#888888\" stroke-dasharray=\"4 3\">\n";
    // Names cycle through three heights, 62, 74 and 86, so that neighbours in frequency do not
    // share a row.
    int row = 0;
    for (const auto& [hz, name] : bands) {
        svg << "<line x1=\"" << x(hz) << "\" y1=\"" << Top << "\" x2=\"" << x(hz) << "\" y2=\""
            << Top + AreaHeight << "\"/>\n"
            << "<text x=\"" << x(hz) + 3 << "\" y=\"" << Top + 12 + 12 * (row++ % 3)
            << "\" stroke=\"none\" fill=\"#555555\">" << escaped(name) << " "
            << hzLabel(std::round(hz)) << "</text>\n";
    }
    svg << "</g>\n";

    // The data attributes record the axis bounds, from which plotted coordinates can be turned
    // back into Hz and dB.
    svg << "<rect class=\"plot-area\" x=\"" << Left << "\" y=\"" << Top << "\" width=\""
        << AreaWidth << "\" height=\"" << AreaHeight
        << "\" fill=\"none\" stroke=\"black\" data-hz-min=\"" << hzMin << "\" data-hz-max=\""
        << hzMax << "\" data-db-min=\"" << dbMin << "\" data-db-max=\"" << dbMax << "\"/>\n";
    // Each curve's label, wrapped at its commas to the plot's width, stacked from the bottom.
    std::vector<std::pair<std::string, const char*>> legend;
    for (size_t c = 0; c < curves.size(); ++c) {
        const ResponseCurve& curve = curves[c];
        // The sixth curve takes the first colour again.
        const char* colour = Colours[c % std::size(Colours)];
        svg << "<polyline class=\"curve\" fill=\"none\" stroke=\"" << colour
            << "\" stroke-width=\"2\" points=\"";
        for (size_t i = 0; i < curve.hz.size(); ++i) {
            svg << (i > 0 ? " " : "") << x(curve.hz[i]) << ',' << y(curve.db[i]);
        }
        svg << "\"><title>" << escaped(curve.label) << "</title></polyline>\n";
        for (const std::string& line : wrapped(curve.label, LegendChars)) {
            legend.emplace_back(line, colour);
        }
    }
    // Drawn after the curves so that the text lies over them. Lines are collected first because
    // each position depends on their total: three lines sit at 438, 454 and 470.
    for (size_t i = 0; i < legend.size(); ++i) {
        svg << "<text x=\"" << Left + 10 << "\" y=\""
            << Top + AreaHeight - 10 - 16 * (legend.size() - 1 - i) << "\" fill=\""
            << legend[i].second << "\">" << escaped(legend[i].first) << "</text>\n";
    }
    svg << "</svg>\n";

    std::ofstream file(path);
    file << svg.str();
    // Closing flushes what is still buffered, so a write that fails only then also shows in the
    // test below.
    file.close();
    if (!file) throw Failure("cannot write " + path);
}

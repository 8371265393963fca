#pragma once

#include <string>

namespace audio_modules {

// What `plot -o` writes, from the name: "-" is the SVG on standard output.
enum class PlotKind { Svg, Png, StandardOutput };

// What every SVG plot has, by which a later plot knows it may replace the file: its plot
// area, whose data attributes give the axes' ranges.
inline constexpr const char* SvgPlotArea = "<rect class=\"plot-area\"";
// The PNG text chunk's keyword and text that mark a PNG plot.
inline constexpr const char* PngMarkerKeyword = "Software";
inline constexpr const char* PngMarkerText = "modhost plot";

// Whether this build can draw a PNG (not modhost.exe).
bool canWritePng();

// The kind the name asks for. Throws UsageError for another extension, for a PNG this build
// cannot draw, and when the file exists and is not an earlier plot of the same kind.
PlotKind checkPlotTarget(const std::string& path);

// Writes `svg` (as a PNG where the name says so) through a temporary file renamed over the
// target, so that a failed write leaves what was there. Throws UsageError, Failure.
void writePlotFile(const std::string& path, const std::string& svg);

}  // namespace audio_modules

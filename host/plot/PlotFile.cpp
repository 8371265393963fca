/*
 * Decides whether a plot may be written to a target, and writes it there as SVG text or as a PNG
 * drawn from that SVG. An existing file is replaced only if it carries the marks of an earlier
 * plot: attributes in the SVG, or a text chunk near the start of the PNG. `pngFromSvg` inserts the
 * very chunk that `isPngPlot` looks for, so the two must change together. `writePlotFile` runs
 * `checkPlotTarget` itself before it writes anything, so no earlier call is needed.
 */
#include "PlotFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Errors.h"
#include "OutputFile.h"
#include "System.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef MODHOST_PNG
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
// The array also holds the literal's closing NUL, so `sizeof` would give 9.
constexpr size_t PngSignatureSize = 8;

std::string lowerExtension(const std::string& path) {
    std::string extension = os::fileName(os::filePath(path).extension());
    // Passing through unsigned char matters: `tolower` is undefined for negative values other than
    // EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Returns fewer bytes for a shorter file and none for one that cannot be opened, so both checks
// below answer false for an unreadable file.
std::string head(const std::string& path, size_t size) {
    std::ifstream file(os::filePath(path), std::ios::binary);
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

uint32_t bigEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Bytes 00 00 01 02 give 258. The cast keeps a byte of 0x80 or more from being sign-extended
    // over the higher bits. The caller makes sure four bytes are there.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool isSvgPlot(const std::string& path) {
    // Only the first 8 MiB are searched, so the marks must lie within them.
    const std::string text = head(path, 8 << 20);
    const size_t area = text.find(SvgPlotArea);
    return text.rfind("<?xml", 0) == 0 && text.find("<svg ") != std::string::npos &&
           area != std::string::npos && text.find("data-hz-min=", area) != std::string::npos;
}

bool isPngPlot(const std::string& path) {
    const std::string bytes = head(path, 1 << 16);
    if (bytes.compare(0, PngSignatureSize, PngSignature, PngSignatureSize) != 0) return false;
    const std::string marker = std::string(PngMarkerKeyword) + '\0' + PngMarkerText;
    // Walks the PNG chunks; the condition guarantees that the length and type fields, 4 bytes
    // each, are present.
    for (size_t at = PngSignatureSize; at + 8 <= bytes.size();) {
        const uint32_t length = bigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        // `compare` stops at the end of `bytes`, so a chunk cut off by the read limit does not
        // match.
        if (type == "tEXt" && bytes.compare(at + 8, length, marker) == 0) return true;
        // The marker is inserted ahead of the image data, so there is no need to look past its
        // start.
        if (type == "IDAT" || type == "IEND") return false;
        // Length, type and CRC take 12 bytes besides the data. IHDR has 13 bytes of data, so the
        // walk goes from 8 to 33, where the marker sits.
        at += 12 + static_cast<size_t>(length);
    }
    return false;
}

void writeAll(int descriptor, const std::string& bytes, const std::string& name) {
    for (size_t done = 0; done < bytes.size();) {
        // A call may write less than asked, hence the loop. The 1 MiB cap keeps the count within
        // the int that `_write` returns.
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1 << 20);
#ifdef _WIN32
        const int written = _write(descriptor, bytes.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t written = write(descriptor, bytes.data() + done, chunk);
#endif
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, or the loop could spin for ever; `errno` is read only for
        // a negative result.
        if (written <= 0) {
            throw Failure("cannot write " + name + ": " +
                          (written < 0 ? std::strerror(errno) : "nothing was written"));
        }
        done += static_cast<size_t>(written);
    }
}

#ifdef MODHOST_PNG
uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // The subtraction gives all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied only for a set bit. For the four bytes "IEND" the result is
        // 0xae426082.
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

std::string bigEndianBytes(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string pngFromSvg(const std::string& svg) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        const std::string reason = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw Failure("cannot draw the plot as a PNG: " + reason);
    }
    gdouble width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) width = height = 0;
    // This format has no alpha and the surface starts at zero, so whatever the SVG leaves
    // unpainted stays black.
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    cairo_t* cairo = cairo_create(surface);
    const RsvgRectangle viewport = {0, 0, width, height};
    const bool drawn = rsvg_handle_render_document(handle, cairo, &viewport, &error) != FALSE;
    // The message is copied before `g_clear_error` frees it.
    std::string reason = drawn || error == nullptr ? "" : error->message;
    g_clear_error(&error);
    std::string png;
    if (drawn &&
        cairo_surface_write_to_png_stream(surface, appendPng, &png) != CAIRO_STATUS_SUCCESS) {
        reason = "cairo could not encode it";
    }
    // Everything is released before the check below can throw.
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    // 33 bytes are the signature and IHDR, which the insertion further down needs. The size test
    // also catches a failed drawing that gave no message.
    if (!reason.empty() || png.size() < 33) {
        throw Failure("cannot draw the plot as a PNG: " + (reason.empty() ? "no image" : reason));
    }
    // The marker goes right after IHDR (signature, then 25 bytes of chunk).
    const std::string chunk = std::string("tEXt") + PngMarkerKeyword + '\0' + PngMarkerText;
    // The length field counts the data alone, so the 4 bytes of type are taken off, while the CRC
    // covers type and data.
    const std::string text = bigEndianBytes(static_cast<uint32_t>(chunk.size() - 4)) + chunk +
                             bigEndianBytes(crc32(chunk));
    png.insert(PngSignatureSize + 25, text);
    return png;
}
#endif

}  // namespace

bool canWritePng() {
#ifdef MODHOST_PNG
    return true;
#else
    return false;
#endif
}

PlotKind checkPlotTarget(const std::string& path) {
    if (path == "-") return PlotKind::StandardOutput;
    const std::string extension = lowerExtension(path);
    PlotKind kind;
    if (extension == ".svg") {
        kind = PlotKind::Svg;
    } else if (extension == ".png") {
        if (!canWritePng()) {
            throw UsageError("this modhost cannot draw a PNG (" + path +
                             "): write an SVG (-o NAME.svg), or use the Linux modhost for a PNG");
        }
        kind = PlotKind::Png;
    } else {
        throw UsageError("plot writes .svg or .png files, or - for the SVG on standard output; " +
                         path + " names neither: end the name in .svg or .png");
    }
    std::error_code error;
    if (!fs::exists(os::filePath(path), error)) return kind;
    // The file type is tested first, so a folder or device is never opened for reading.
    const bool earlier = fs::is_regular_file(os::filePath(path), error) &&
                         (kind == PlotKind::Svg ? isSvgPlot(path) : isPngPlot(path));
    if (!earlier) {
        throw UsageError(path + " exists and is not " +
                         (kind == PlotKind::Svg ? "an SVG" : "a PNG") +
                         " plot that modhost wrote; plot replaces only its own plots: choose "
                         "another output, or remove the file first");
    }
    return kind;
}

void writePlotFile(const std::string& path, const std::string& svg) {
    const PlotKind kind = checkPlotTarget(path);
    if (kind == PlotKind::StandardOutput) {
        // `writeAll` goes straight to descriptor 1, past stdio's buffer; text still held there
        // would otherwise come out after the plot.
        std::fflush(stdout);
        writeAll(1, svg, "the plot to standard output");
        return;
    }
    std::string bytes = svg;
#ifdef MODHOST_PNG
    // Drawn before the temporary output is created, so a failed drawing never gets that far.
    if (kind == PlotKind::Png) bytes = pngFromSvg(svg);
#endif
    TemporaryOutput output(path);
    writeAll(output.descriptor(), bytes, path);
    // Reached only when every byte was written, since `writeAll` throws otherwise.
    output.commit();
}

}  // namespace audio_modules

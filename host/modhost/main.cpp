// modhost: loads module libraries and runs them offline.
#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ModuleHost.h"

namespace {

namespace fs = std::filesystem;

fs::path moduleFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return fs::path(std::string(buffer, length > 0 ? length : 0)).parent_path().parent_path() /
           "modules";
}

bool writeWave(const fs::path& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const sf_count_t written = sf_writef_float(file, samples.data(), samples.size());
    sf_close(file);
    return written == static_cast<sf_count_t>(samples.size());
}

// A decaying two-note figure through soft_distortion with a rising drive.
int runDemo(const fs::path& folder) {
    constexpr int rate = 44100;
    constexpr int blockSize = 256;
    constexpr int seconds = 4;
    std::string error;
    auto library = ModuleLibrary::open((moduleFolder() / "soft_distortion.so").string(), error);
    if (!library) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return 2;
    }
    ModuleHost::Options options;
    options.sampleRate = rate;
    options.blockSize = blockSize;
    ModuleHost host(*library, options);
    host.open();
    const int32_t in = host.findPin("Signal In", PinDirection::In);
    const int32_t shape = host.findPin("Shape", PinDirection::In);
    const int32_t out = host.findPin("Signal Out", PinDirection::Out);
    host.sendStatus(in, PinStatus::Streaming);
    host.sendStatus(shape, PinStatus::Streaming);

    std::vector<float> source(rate * seconds), result(rate * seconds);
    for (size_t i = 0; i < source.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double note = std::fmod(t, 0.5);
        const double pitch = (static_cast<int>(t / 0.5) % 2) ? 220.0 : 165.0;
        source[i] = static_cast<float>(0.08 * std::exp(-4.0 * note) * std::sin(2 * M_PI * pitch * t));
    }
    float peak = 0.0f;
    for (size_t done = 0; done < source.size(); done += blockSize) {
        for (int i = 0; i < blockSize; ++i) {
            host.block(in)[i] = source[done + i];
            host.block(shape)[i] = 0.1f + 0.9f * static_cast<float>(done + i) / source.size();
        }
        host.run(blockSize);
        for (int i = 0; i < blockSize; ++i) {
            result[done + i] = host.block(out)[i];
            peak = std::max(peak, std::fabs(result[done + i]));
        }
    }
    fs::create_directories(folder);
    if (!writeWave(folder / "source.wav", source, rate) ||
        !writeWave(folder / "distorted.wav", result, rate)) {
        std::fprintf(stderr, "modhost: cannot write into %s\n", folder.c_str());
        return 2;
    }
    std::printf("wrote %s and %s: %d s at %d Hz, peak %.3f (%.1f V)\n",
                (folder / "source.wav").c_str(), (folder / "distorted.wav").c_str(), seconds, rate,
                peak, peak * 10.0f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"modhost: loads audio module libraries and runs them offline"};
    app.require_subcommand(1);
    std::string folder = "out/demo";
    CLI::App* demo = app.add_subcommand("demo", "render the demo into a folder");
    demo->add_option("-o,--output", folder, "folder for the demo's files");
    CLI11_PARSE(app, argc, argv);
    if (*demo) return runDemo(folder);
    return 1;
}

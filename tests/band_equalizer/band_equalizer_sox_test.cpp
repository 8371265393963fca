// The equalizer's designs against an independent one: sox's bass, treble and equalizer
// effects use the same cookbook shelving and peaking formulas in double precision. A peak of
// bandwidth value p is sox's width of p/2 octaves, a shelf's slope its width in "s".
//
// The designs round cos w to single precision, which moves a shelf's poles near z = 1: below
// about 200 Hz a shelf differs from a double-precision design by more than -90 dB (some -77 dB
// at 110 Hz and +9 dB), so the shelves here sit at 220 Hz and above.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "EqualizerFixture.h"
#include "RiffBuilder.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

using namespace equalizer;

struct Control {
    int32_t pin;
    float value;
};

struct Case {
    const char* what;
    std::vector<Control> controls;  // every gain not named stays at 0 dB
    std::string effects;            // sox's effects for the same settings
};

bool writeFloats(const std::string& path, const std::vector<float>& samples) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return static_cast<bool>(file);
}

std::vector<float> readFloats(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Energy of the difference relative to the reference's, in decibels.
double differenceDb(const std::vector<float>& actual, const std::vector<float>& reference) {
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double d = static_cast<double>(actual[i]) - reference[i];
        error += d * d;
        energy += static_cast<double>(reference[i]) * reference[i];
    }
    return 10.0 * std::log10(error / energy);
}

TEST(EqualizerAgainstSox, MatchesBandByBandAndWithAllFive) {
    auto library = openProjectModule("band_equalizer");
    ASSERT_NE(library, nullptr);
    // Quiet enough that no setting below drives sox's output past full scale.
    const std::vector<float> input = noise(44100, 0.05f);
    const std::string inPath = temporaryPath("eq_noise.f32");
    const std::string outPath = temporaryPath("eq_sox.f32");
    ASSERT_TRUE(writeFloats(inPath, input));

    const std::vector<Case> cases = {
        {"low shelf",
         {{cutPin(Low), 0.4f}, {shapePin(Low), 0.5f}, {gainPin(Low), 0.9f}},
         "bass 9 220 0.5s"},
        {"low shelf, steep cut",
         {{cutPin(Low), 0.5f}, {shapePin(Low), 1.0f}, {gainPin(Low), -1.2f}},
         "bass -12 440 0.999s"},
        {"mid-lo peak",
         {{cutPin(MidLo), 0.4f}, {shapePin(MidLo), 0.125f}, {gainPin(MidLo), -0.6f}},
         "equalizer 220 0.25o -6"},
        {"mid peak",
         {{cutPin(Mid), 0.5f}, {shapePin(Mid), 0.25f}, {gainPin(Mid), 1.2f}},
         "equalizer 440 0.5o 12"},
        {"mid-hi peak",
         {{cutPin(MidHi), 0.8f}, {shapePin(MidHi), 0.2f}, {gainPin(MidHi), -1.5f}},
         "equalizer 3520 0.4o -15"},
        {"high shelf",
         {{cutPin(Hi), 0.9f}, {shapePin(Hi), 0.7f}, {gainPin(Hi), -0.9f}},
         "treble -9 7040 0.7s"},
        {"all five",
         {{cutPin(Low), 0.4f},
          {shapePin(Low), 0.8f},
          {gainPin(Low), 0.6f},
          {cutPin(MidLo), 0.5f},
          {shapePin(MidLo), 0.25f},
          {gainPin(MidLo), -0.9f},
          {cutPin(Mid), 0.6f},
          {shapePin(Mid), 0.1f},
          {gainPin(Mid), 0.6f},
          {cutPin(MidHi), 0.8f},
          {shapePin(MidHi), 0.15f},
          {gainPin(MidHi), 0.3f},
          {cutPin(Hi), 0.9f},
          {shapePin(Hi), 0.4f},
          {gainPin(Hi), -0.6f}},
         "bass 6 220 0.8s equalizer 440 0.5o -9 equalizer 880 0.2o 6 "
         "equalizer 3520 0.3o 3 treble -6 7040 0.4s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = openEqualizer(*library);
        for (const Control& control : c.controls) host->fill(control.pin, control.value);
        const std::vector<float> output = process(*host, input);

        std::remove(outPath.c_str());
        const std::string command =
            "sox -D -t f32 -r 44100 -c 1 " + inPath + " -t f32 " + outPath + " " + c.effects;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<float> reference = readFloats(outPath);
        ASSERT_EQ(reference.size(), output.size());
        EXPECT_LT(differenceDb(output, reference), -90.0);
    }
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
}

}  // namespace

}  // namespace audio_modules

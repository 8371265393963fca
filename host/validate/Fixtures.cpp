#include "Fixtures.h"

#include <cmath>

#include "AudioFiles.h"
#include "System.h"

namespace audio_modules {

Fixtures::Fixtures() : folder_(os::filePath(os::makeTemporaryFolder("modhost-validate-"))) {
    Audio audio;
    audio.rate = 44100;
    audio.channels = 2;
    for (int i = 0; i < 22050; ++i) {
        audio.samples.push_back(static_cast<float>(0.5 * std::sin(i * 0.05)));
        audio.samples.push_back(static_cast<float>(0.5 * std::cos(i * 0.031)));
    }
    writeAudioFile(wave(), audio, SampleFormat::Pcm16);
}

Fixtures::~Fixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Fixtures::wave() const { return os::fileName(folder_ / "fixture.wav"); }

}  // namespace audio_modules

/*
 * Writes a half-second stereo WAV into a fresh temporary folder and arranges for a signal handler
 * to delete both. The constructor fills the static path buffers before it installs the handler,
 * which reads them; release() uninstalls it, then deletes the folder. The buffers are shared
 * state, hence one live object at a time.
 */
#include "Fixtures.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "AudioFiles.h"
#include "Errors.h"
#include "System.h"

namespace audio_modules {

namespace {

// The signal handler's copy of the paths: fixed buffers, as it may call only
// async-signal-safe functions.
constexpr size_t MaxPath = 4096;
char pendingFile[MaxPath];
char pendingFolder[MaxPath];
bool alive = false;

void removeFixtures() {
    os::removeFileNow(pendingFile);
    os::removeFolderNow(pendingFolder);
}

}  // namespace

Fixtures::Fixtures() : folder_(os::filePath(os::makeTemporaryFolder("modhost-validate-"))) {
    if (alive) throw std::logic_error("one set of fixtures at a time");
    const std::string folder = os::fileName(folder_);
    // The WAV's path extends the folder's, so this one test covers both buffers: at most 4095
    // characters and the terminator.
    if (wave().size() >= MaxPath) {
        std::filesystem::remove(folder_);
        throw Failure("the temporary folder's path " + folder + " is too long");
    }
    std::snprintf(pendingFile, sizeof pendingFile, "%s", wave().c_str());
    std::snprintf(pendingFolder, sizeof pendingFolder, "%s", folder.c_str());
    alive = true;
    os::installCleanup(removeFixtures);
    Audio audio;
    audio.rate = 44100;
    audio.channels = 2;
    // Interleaved, left then right: 22050 frames at 44100 Hz last 0.5 s.
    for (int i = 0; i < 22050; ++i) {
        audio.samples.push_back(static_cast<float>(0.5 * std::sin(i * 0.05)));
        audio.samples.push_back(static_cast<float>(0.5 * std::cos(i * 0.031)));
    }
    try {
        writeAudioFile(wave(), audio, SampleFormat::Pcm16);
    } catch (...) {
        // No destructor runs for an object whose constructor throws.
        release();
        throw;
    }
}

Fixtures::~Fixtures() { release(); }

void Fixtures::release() {
    os::uninstallCleanup(removeFixtures);
    alive = false;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Fixtures::wave() const { return os::fileName(folder_ / "fixture.wav"); }

}  // namespace audio_modules

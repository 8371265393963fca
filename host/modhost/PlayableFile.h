#pragma once

#include <string>

namespace audio_modules {

// Why the project's WAVE reader, the one the player uses, cannot play the file at `path`, in
// words ("8-bit PCM: the player reads 16- and 24-bit PCM"); empty when it can.
std::string whyUnplayable(const std::string& path);

}  // namespace audio_modules

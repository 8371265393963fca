#pragma once

#include <string>

#include "PinRoles.h"

namespace audio_modules {

// What `path` names when that is no regular file, and what to give instead ("a directory,
// not a regular file: give the path of a WAVE file"); empty for a regular file, or when
// nothing is there. The player refuses such a path; another module might wait on it forever.
// `reader` names what to give: a WAVE file, or any file.
std::string whyNoRegularFile(const std::string& path, FileReader reader = FileReader::Wave);

// Why the project's WAVE reader, the one the player uses, cannot play the file at `path`, in
// words ("8-bit PCM: the player reads 16- and 24-bit PCM"); empty when it can.
std::string whyUnplayable(const std::string& path);

// Why `reader` cannot read the file at `path`, as above; empty when it can. A reader this host
// does not know needs only a regular file that is there.
std::string whyUnreadable(const std::string& path, FileReader reader);

}  // namespace audio_modules

#pragma once

#include <string>

namespace audio_modules {

// Where the host libraries tell of a problem that does not stop the work. The caller owns
// it and decides where the words go (modhost: one line each on stderr).
class Diagnostics {
public:
    virtual void warn(const std::string& message) = 0;

protected:
    ~Diagnostics() = default;
};

}  // namespace audio_modules

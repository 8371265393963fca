#pragma once

#include <filesystem>
#include <string>

namespace audio_modules {

// A private folder in the temporary directory, with a short stereo WAV file for modules with
// a file pin; removed with everything in it when the run ends, and on a signal that ends it
// (os::installCleanup). One at a time.
class Fixtures {
public:
    Fixtures();  // throws Failure
    ~Fixtures();
    Fixtures(const Fixtures&) = delete;
    Fixtures& operator=(const Fixtures&) = delete;

    std::string wave() const;

private:
    void release();

    std::filesystem::path folder_;
};

}  // namespace audio_modules

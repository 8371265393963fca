#include "PlayableFile.h"

#include <sndfile.h>

#include <filesystem>

#include "System.h"
#include "WaveFile.h"

namespace audio_modules {

namespace {

// What libsndfile makes of the file, for words the WAVE reader's verdict lacks.
struct Described {
    bool known = false;
    int format = 0;
    std::string container;
};

Described describe(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Described described;
    if (file == nullptr) return described;
    sf_close(file);
    described.known = true;
    described.format = info.format;
    SF_FORMAT_INFO format{};
    format.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0) {
        described.container = format.name;
    }
    return described;
}

std::string encodingWords(const WaveFile& wave, const Described& described) {
    const std::string wanted = ": the player reads 16- and 24-bit PCM";
    switch (described.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8:
            return "8-bit PCM" + wanted;
        case SF_FORMAT_PCM_32:
            return "32-bit PCM" + wanted;
        case SF_FORMAT_FLOAT:
            return "32-bit float" + wanted;
        case SF_FORMAT_DOUBLE:
            return "64-bit float" + wanted;
    }
    return "a " + std::to_string(wave.bitsPerSample()) + "-bit encoding it does not know" + wanted;
}

}  // namespace

std::string whyNoRegularFile(const std::string& path, FileReader reader) {
    namespace fs = std::filesystem;
    const bool wave = reader == FileReader::Wave;
    const std::string file = wave ? "a WAVE file" : "a file";
    const std::string instead = ", not a regular file: give the path of " + file;
    const std::string stream =
        wave ? ", not a regular file: the player reads its file at any position, not as a "
               "stream; write the stream to a WAVE file and give that"
             : ", not a regular file: the module opens a file, not a stream; write the stream "
               "to a file and give that";
    if (os::isPipeName(path)) return "a named pipe" + stream;
    std::error_code error;
    switch (fs::status(os::filePath(path), error).type()) {
        case fs::file_type::none:
        case fs::file_type::not_found:
        case fs::file_type::regular:
            return "";
        case fs::file_type::fifo:
            return "a pipe (FIFO)" + stream;
        case fs::file_type::directory:
            return "a directory" + instead + " in it";
        case fs::file_type::character:
            return "a character device" + instead;
        case fs::file_type::block:
            return "a block device" + instead;
        case fs::file_type::socket:
            return "a socket" + instead;
        default:
            return "not a regular file: give the path of " + file;
    }
}

std::string whyUnplayable(const std::string& path) {
    if (const std::string why = whyNoRegularFile(path); !why.empty()) return why;
    std::error_code error;
    if (!std::filesystem::exists(os::filePath(path), error)) return "no such file";
    WaveFile wave;
    switch (wave.openFile(path.c_str())) {
        case WaveOpenResult::Ok:
            return wave.countFrames() > 0 ? "" : "it holds no audio frames";
        case WaveOpenResult::CannotOpen:
            return "it cannot be opened (permissions?)";
        case WaveOpenResult::NotRiffWave: {
            const Described described = describe(path);
            return described.known && !described.container.empty()
                       ? "a " + described.container +
                             " file, not a WAVE file: the player reads WAVE"
                       : "not a WAVE file: the player reads WAVE";
        }
        case WaveOpenResult::UnsupportedFormat:
            if (wave.channels() != 1 && wave.channels() != 2) {
                return std::to_string(wave.channels()) +
                       " channels: the player reads mono and stereo";
            }
            return encodingWords(wave, describe(path));
        case WaveOpenResult::MissingChunk:
            return "a WAVE file without its \"fmt \" chunk before its \"data\" chunk";
        case WaveOpenResult::ReadError:
            return "a WAVE file cut short inside its chunk list";
    }
    return "refused by the WAVE reader";
}

std::string whyUnreadable(const std::string& path, FileReader reader) {
    switch (reader) {
        case FileReader::Wave:
            return whyUnplayable(path);
        case FileReader::AnyFile:
        case FileReader::None:
            break;
    }
    if (const std::string why = whyNoRegularFile(path, reader); !why.empty()) return why;
    std::error_code error;
    return std::filesystem::exists(os::filePath(path), error) ? "" : "no such file";
}

}  // namespace audio_modules

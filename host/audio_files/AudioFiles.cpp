/*
 * Reads and writes audio as interleaved float frames, either in memory or through libsndfile,
 * where the path "-" means standard input or output. A reader opens its file on construction and
 * hands out frames from a buffer that it refills as needed. A writer settles its format on
 * construction and then needs start, write and close in that order; a named file is written as a
 * temporary that close commits. For plain little-endian 16-bit and 24-bit PCM both sides move raw
 * bytes through libsndfile and convert them here with pack and unpack. Arguments that cannot work
 * raise UsageError, and reads or writes that go wrong raise Failure.
 */
#include "AudioFiles.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Errors.h"
#include "System.h"

namespace audio_modules {

int64_t MemoryFrameSource::read(float* samples, int64_t frames) {
    // With 100 frames held and the position at 90, a request for 64 gives 10 and the next one 0.
    // The request must not be negative, as std::clamp needs its lower bound at or below the upper.
    const int64_t count = std::clamp<int64_t>(audio_.frames() - position_, 0, frames);
    const float* from = audio_.samples.data() + position_ * audio_.channels;
    std::copy(from, from + count * audio_.channels, samples);
    position_ += count;
    return count;
}

// Has to come before write, which uses the channel count to turn frames into samples. Clearing
// lets one sink be started again for another recording.
void MemoryFrameSink::start(int rate, int channels) {
    audio_.rate = rate;
    audio_.channels = channels;
    audio_.samples.clear();
}

void MemoryFrameSink::write(const float* samples, int64_t frames) {
    audio_.samples.insert(audio_.samples.end(), samples, samples + frames * audio_.channels);
}

namespace {

constexpr const char* StreamPath = "-";

// Sorts libsndfile's many encodings into three depths. 8-bit samples count as 16-bit, and 32-bit
// integers and doubles as float; what is not listed, such as a lossy encoding, counts as 24-bit.
SampleFormat depthOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return SampleFormat::Pcm16;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return SampleFormat::Float;
    }
    return SampleFormat::Pcm24;
}

int subtypeOf(SampleFormat format) {
    switch (format) {
        case SampleFormat::Pcm16:
            return SF_FORMAT_PCM_16;
        case SampleFormat::Pcm24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::Float:
            return SF_FORMAT_FLOAT;
    }
    // Reached only by a value outside the enumeration; without it the function could end with no
    // result.
    return SF_FORMAT_PCM_24;
}

std::string formatName(int format, int command) {
    SF_FORMAT_INFO info{};
    // libsndfile looks the entry up by this field and fills in the rest. A name left null becomes
    // an empty string, and one without " (" is kept whole, since find then returns npos.
    info.format = format;
    sf_command(nullptr, command, &info, sizeof info);
    const std::string name = info.name != nullptr ? info.name : "";
    return name.substr(0, name.find(" ("));  // "FLAC (Free Lossless Audio Codec)"
}

// Gives "wav" for "Take.WAV" and an empty string for a name without an extension.
std::string extensionOf(const std::string& path) {
    std::string extension = os::fileName(os::filePath(path).extension());
    // std::tolower is undefined for negative values, which a plain char holds for bytes from 0x80
    // on, hence the cast to unsigned char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension.empty() ? extension : extension.substr(1);
}

// libsndfile's major format for a file name's extension; ".wav" becomes RF64, which stays
// a plain WAV file until it outgrows what a WAV header counts.
int containerFor(const std::string& path) {
    std::string extension = extensionOf(path);
    // On the left a name a user may give, on the right the extension that the search below
    // compares with libsndfile's list. No right-hand name is itself an alias, so one pass settles
    // it.
    const std::pair<const char*, const char*> aliases[] = {
        {"aif", "aiff"}, {"ogg", "oga"}, {"mp3", "m1a"}, {"wave", "wav"}};
    for (const auto& [alias, name] : aliases) {
        if (extension == alias) extension = name;
    }
    if (extension == "wav") return SF_FORMAT_RF64;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    // Gathered only for the error message; "wav" is put in first because it returned above, before
    // the search.
    std::vector<std::string> known = {"wav"};
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The command takes an index in this field and replaces it with the format's code, which
        // is what the function returns.
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (extension == info.extension) return info.format;
        // Several of libsndfile's formats share an extension, and each should be offered once.
        if (std::find(known.begin(), known.end(), info.extension) == known.end()) {
            known.push_back(info.extension);
        }
    }
    // The other names a format goes by are as good as its own.
    for (const auto& [alias, name] : aliases) {
        // An alias is offered only if the format behind it is in this libsndfile's list, so mp3
        // appears only when m1a does.
        if (std::find(known.begin(), known.end(), name) != known.end()) known.push_back(alias);
    }
    std::string names;
    for (const std::string& name : known) names += (names.empty() ? "." : ", .") + name;
    throw UsageError("cannot write " + path + ": " +
                     (extension.empty() ? "it has no extension to name its format"
                                        : "no format has the extension ." + extension) +
                     "; give one of " + names + ", or - for a WAV stream");
}

// For a stream: the sizes that streaming writers use and readers take for "unknown".
constexpr uint32_t UnknownDataSize = 0x7FFFF000;

// How standard output takes a WAV stream: a pipe or device gets a stream of unknown length;
// a file it was sent to (`> out.wav`) gets a whole WAV file, which can be sought back into.
enum class StandardOutput { Stream, NewFile, FileWithData };

StandardOutput standardOutput() {
    struct stat status {};
    // A descriptor that cannot be examined is treated as a stream, which asks nothing of it but to
    // accept writes.
    if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return StandardOutput::Stream;
    }
    // An appending file (>>) stands at 0 until its first write: its size tells.
    return status.st_size == 0 && lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0
               ? StandardOutput::NewFile
               : StandardOutput::FileWithData;
}

// Writes the 44 bytes straight to the descriptor, so it must run before the first sample goes out.
// The sizes are placeholders because a pipe cannot be sought back into once the length is known.
void writeStreamHeader(int rate, int channels, SampleFormat format) {
    const uint16_t bits = format == SampleFormat::Pcm16   ? 16
                          : format == SampleFormat::Pcm24 ? 24
                                                          : 32;
    // Bytes per frame: 6 for stereo 24-bit. The byte rate below is this times the sample rate.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    uint8_t header[44];
    // Stores the low byte first by shifting, so the header is little-endian on any machine.
    auto put = [&](int at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(header, "RIFF", 4);
    // A RIFF size leaves out the first 8 bytes of the file, so of this header 36 bytes count, plus
    // the data.
    put(4, UnknownDataSize + 36, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    // The WAVE format tags: 3 for IEEE float, 1 for integer PCM.
    put(20, format == SampleFormat::Float ? 3 : 1, 2);
    put(22, static_cast<uint32_t>(channels), 2);
    put(24, static_cast<uint32_t>(rate), 4);
    put(28, static_cast<uint32_t>(rate) * align, 4);
    put(32, align, 2);
    put(34, bits, 2);
    std::memcpy(header + 36, "data", 4);
    put(40, UnknownDataSize, 4);
    // A short count is a failure as well, because samples after part of a header would be read
    // from the wrong offset.
    if (::write(STDOUT_FILENO, header, sizeof header) != sizeof header) {
        throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
}

// Decides whether samples can bypass libsndfile's own conversion. That needs a container that
// stores them as bare PCM, a file whose byte order matches the machine's, and 16 or 24 bits;
// anything else gives None and goes through libsndfile as floats.
PackedPcm packedPcmOf(SNDFILE* file, int format) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const int major = format & SF_FORMAT_TYPEMASK;
    const bool plain = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                       major == SF_FORMAT_RF64 || major == SF_FORMAT_RAW;
    if (!plain || sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE) {
        return PackedPcm::None;
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return PackedPcm::Pcm16;
        case SF_FORMAT_PCM_24:
            return PackedPcm::Pcm24;
    }
#else
    (void)file;
    (void)format;
#endif
    return PackedPcm::None;
}

// Has no answer for None, for which it would say 3, so callers test for None first.
int bytesPerSample(PackedPcm packed) { return packed == PackedPcm::Pcm16 ? 2 : 3; }

// x within ±2^23 rounded to the nearest integer, ties to even, as lrintf does in the default
// rounding mode: adding 2^23 to the magnitude leaves no fraction, and taking it away again is
// exact. Unlike a call of lrintf, the compiler can vectorise it. A NaN becomes 0, as
// libsndfile's conversion leaves it.
int32_t roundToInteger(float x) {
    constexpr float Shift = 8388608.0f;
    // 2.5 becomes 8388610.5, which a float can only hold as 8388610, the even neighbour, so the
    // result is 2; -3.5 gives -4 in the same way. Options such as -ffast-math would let the
    // compiler cancel the two shifts and drop the NaN test below.
    const float rounded = std::copysign((std::fabs(x) + Shift) - Shift, x);
    // Only a NaN differs from itself, and converting one to an integer is undefined.
    return static_cast<int32_t>(rounded == rounded ? rounded : 0.0f);
}

// Samples within full scale, as libsndfile converts them: x · 32767 (x · 8388607) in single
// precision, rounded to the nearest. (The bytes of a packed format are little-endian, as
// are this machine's.)
void pack(PackedPcm packed, const float* samples, int64_t count, uint8_t* bytes) {
    // Relies on the writer having clipped to ±1, as larger values would not fit the integer. 1.0
    // gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, which rounds to the even 16384.
    if (packed == PackedPcm::Pcm16) {
        for (int64_t i = 0; i < count; ++i) {
            const auto value = static_cast<int16_t>(roundToInteger(samples[i] * 32767.0f));
            std::memcpy(bytes + 2 * i, &value, 2);
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            const int32_t value = roundToInteger(samples[i] * 8388607.0f);
            bytes[3 * i] = static_cast<uint8_t>(value);
            bytes[3 * i + 1] = static_cast<uint8_t>(value >> 8);
            bytes[3 * i + 2] = static_cast<uint8_t>(value >> 16);
        }
    }
}

// As libsndfile reads them: v / 32768 (v / 8388608), exactly.
void unpack(PackedPcm packed, const uint8_t* bytes, int64_t count, float* samples) {
    if (packed == PackedPcm::Pcm16) {
        for (int64_t i = 0; i < count; ++i) {
            int16_t value;
            std::memcpy(&value, bytes + 2 * i, 2);
            // -32768 gives exactly -1.0, and 32767 just under 1.0. This divisor is one more than
            // pack's factor.
            samples[i] = value * (1.0f / 32768.0f);
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            // A word from the sample's three bytes on (so `bytes` holds one byte more), its
            // low three bytes moved to the top, where their sign is the word's; the division
            // is exact.
            uint32_t word;
            std::memcpy(&word, bytes + 3 * i, 4);
            // Bytes FF FF FF become the word FFFFFF00, which is -256, and dividing by 256 gives
            // -1. The fourth byte is shifted out, so its value does not matter.
            samples[i] =
                static_cast<float>(static_cast<int32_t>(word << 8) / 256) * (1.0f / 8388608.0f);
        }
    }
}

// Writes that start and end on page boundaries cost the system much less than writes across
// them; the usual page.
constexpr int64_t PageBytes = 4096;

// Frames that bring a file of `offset` bytes to a page boundary; none when no whole number
// of frames does.
int64_t framesToPage(int64_t offset, int64_t frameBytes) {
    // Past 4096 frames the remainders repeat, so searching further is pointless. After a 44-byte
    // header, 4-byte frames need 1013 and 6-byte frames 1358, while 8-byte frames never land on a
    // boundary and give 0. The writer uses the result as a fill level, so its buffer must hold at
    // least 4095 frames.
    for (int64_t frames = 0; frames < PageBytes; ++frames) {
        if ((offset + frames * frameBytes) % PageBytes == 0) return frames;
    }
    return 0;
}

}  // namespace

AudioFileReader::AudioFileReader(const std::string& path) : path_(path) {
    SF_INFO info{};
    const bool stream = path == StreamPath;
    // SF_FALSE leaves standard input open when the handle is closed.
    file_ = stream ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                   : sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        throw Failure("cannot read " + std::string(stream ? "standard input" : path) + ": " +
                      sf_strerror(nullptr));
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    // -1 marks an unknown length: read then goes on until a refill comes up short instead of
    // counting down.
    frames_ = stream ? -1 : info.frames;
    depth_ = depthOf(info.format);
    // A stream's reads may end within a frame; libsndfile reads those.
    if (!stream) {
        packed_ = packedPcmOf(file_, info.format);
        findShortfall();
    }
    // Just one of the two buffers is allocated, floats for libsndfile's conversion or bytes for
    // unpack, and packed_ tells the other methods which.
    const size_t samples = static_cast<size_t>(AudioFileBufferFrames) * channels_;
    if (packed_ == PackedPcm::None) {
        buffer_.reset(new float[samples]);
    } else {
        bytes_.reset(new uint8_t[samples * bytesPerSample(packed_) + 1]);  // one more: see unpack
    }
}

// libsndfile counts the frames the file holds, and its log keeps what the header said: a
// line "data : 176400 (should be 99956)" (SSND for AIFF) when the header counts more.
void AudioFileReader::findShortfall() {
    char log[8192] = {};
    sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
    const std::string text = log;
    // The leading line break ties the match to the start of a log line.
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        const size_t at = text.find(chunk);
        if (at == std::string::npos) continue;
        long long counted = 0, held = 0;
        // Two numbers are found only if the log line has the "should be" part, so a header that
        // agrees with its file ends here. The other tests keep the division below from meeting
        // zero and the message from reporting nothing missing.
        if (std::sscanf(text.c_str() + at + std::strlen(chunk), "%lld (should be %lld)", &counted,
                        &held) != 2 ||
            held <= 0 || counted <= held || frames_ <= 0) {
            return;
        }
        // Scales missing bytes to frames without needing the frame size. With 176400 counted and
        // 99956 held as 24989 frames, 76444 bytes are missing, which is 19111 frames; at 44.1 kHz
        // the message says 1.000 s against 0.567 s.
        const auto missing = static_cast<int64_t>(
            std::llround(static_cast<double>(counted - held) * frames_ / held));
        char words[256];
        std::snprintf(words, sizeof words,
                      "%s ends early: its header counts %.3f s, the file holds %.3f s "
                      "(%lld frames are missing, a copy cut short?); modhost reads what it holds",
                      path_.c_str(), static_cast<double>(frames_ + missing) / rate_,
                      static_cast<double>(frames_) / rate_, static_cast<long long>(missing));
        shortfall_ = words;
        return;
    }
}

AudioFileReader::~AudioFileReader() {
    if (file_ != nullptr) sf_close(file_);
}

// Returns fewer frames than asked only at the end of the audio. Requests need not match the
// buffer: what one call leaves in it, from taken_ to buffered_, goes to the next.
int64_t AudioFileReader::read(float* samples, int64_t frames) {
    int64_t done = 0;
    while (done < frames) {
        if (taken_ == buffered_) {
            const int64_t wanted = frames_ < 0
                                       ? AudioFileBufferFrames
                                       : std::min(frames_ - position_, AudioFileBufferFrames);
            if (ended_ || wanted <= 0) break;
            const int64_t got = readBuffer(wanted);
            // With a known length the refill never asks for more than is left, so a short one
            // means the file could not deliver and is an error. For a stream it is the normal end.
            if (got != wanted && frames_ >= 0) {
                throw Failure("cannot read " + path_ + ": the file ends early");
            }
            // Keeps a finished stream from being read again; the frames just fetched are still
            // handed out first.
            ended_ = got < wanted;
            position_ += got;
            buffered_ = got;
            taken_ = 0;
            if (got == 0) break;
        }
        const int64_t count = std::min(frames - done, buffered_ - taken_);
        float* to = samples + done * channels_;
        if (packed_ == PackedPcm::None) {
            const float* from = buffer_.get() + taken_ * channels_;
            std::copy(from, from + count * channels_, to);
        } else {
            const int64_t bytes = static_cast<int64_t>(channels_) * bytesPerSample(packed_);
            unpack(packed_, bytes_.get() + taken_ * bytes, count * channels_, to);
        }
        taken_ += count;
        done += count;
    }
    return done;
}

int64_t AudioFileReader::readBuffer(int64_t frames) {
    if (packed_ == PackedPcm::None) return sf_readf_float(file_, buffer_.get(), frames);
    const int64_t frameBytes = static_cast<int64_t>(channels_) * bytesPerSample(packed_);
    // libsndfile counts raw reads in bytes. The division turns them into whole frames and drops a
    // partial one at the end.
    const int64_t got = sf_read_raw(file_, bytes_.get(), frames * frameBytes) / frameBytes;
    // Gives the spare byte a defined value, since it may lie beyond what was read into the buffer.
    bytes_[got * frameBytes] = 0;  // read with the last sample's word: see unpack
    return got;
}

namespace {

// The chosen depth, or else the nearest one the container holds, or its own encoding (a
// lossy container's), as libsndfile's format; 0 when the container holds none of them.
int writableFormat(int container, const OutputFormat& format) {
    // Order is preference, as the first candidate the container accepts wins. A depth the user
    // chose stands alone, so it is refused rather than replaced.
    std::vector<int> candidates = {subtypeOf(format.depth)};
    if (!format.depthChosen) {
        candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT});
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info);
            candidates.push_back(info.format);
        }
    }
    // libsndfile checks the rate and channel count along with the format, but the real ones are
    // not known until start, so ordinary values stand in for them here.
    SF_INFO probe{};
    probe.samplerate = 44100;
    probe.channels = 1;
    for (int subtype : candidates) {
        probe.format = container | subtype;
        if (sf_format_check(&probe)) return probe.format;
    }
    return 0;
}

}  // namespace

// Settles whatever depends on the path and format alone, so that a bad choice is reported before
// an output file is created.
AudioFileWriter::AudioFileWriter(const std::string& path, const OutputFormat& format)
    : path_(path) {
    const bool stream = path == StreamPath;
    if (stream && isatty(STDOUT_FILENO)) {
        throw UsageError(
            "-o - writes audio to standard output, which is a terminal: pipe it "
            "into another program, or give a file");
    }
    const int container = stream ? SF_FORMAT_WAV : containerFor(path);
    // containerFor answers RF64 for .wav and .rf64 alike. Only the explicit .rf64 keeps that
    // header for short files too.
    growsIntoRf64_ = container == SF_FORMAT_RF64 && extensionOf(path) != "rf64";
    format_ = writableFormat(container, format);
    if (format_ == 0) {
        const std::string name = formatName(container, SFC_GET_FORMAT_INFO);
        throw UsageError("cannot write " + path + ": " + name + " cannot hold " +
                         sampleFormatName(format.depth) + " samples; choose another -f");
    }
    const int subtype = format_ & SF_FORMAT_SUBMASK;
    if (format.dither && subtype == SF_FORMAT_PCM_16) dither_ = std::make_unique<DitherNoise>();
    // Float files can hold samples beyond full scale, so those are left as they are; other
    // encodings get them limited to ±1 in write.
    clips_ = subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
    const SampleFormat depth = depthOf(format_);
    // Uses the short depth name only when the encoding is exactly that depth. A signed 8-bit file
    // sorts under 16-bit but is not PCM_16, so it gets libsndfile's own name.
    const std::string encoding = subtype == subtypeOf(depth)
                                     ? sampleFormatName(depth)
                                     : formatName(subtype, SFC_GET_FORMAT_INFO);
    description_ =
        (stream ? std::string("WAV stream") : formatName(container, SFC_GET_FORMAT_INFO)) + ", " +
        encoding;
    if (growsIntoRf64_) description_ = "WAV, " + encoding;
}

// Still finds a file here when close was not reached, for instance after an exception. Frames left
// in the buffer are not flushed and the temporary is not committed.
AudioFileWriter::~AudioFileWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void AudioFileWriter::start(int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format_;
    if (path_ == StreamPath) {
        switch (standardOutput()) {
            case StandardOutput::Stream: {
                const SampleFormat depth = depthOf(format_);
                writeStreamHeader(rate, channels, depth);
                // The header is already out, so libsndfile is told to write headerless
                // little-endian samples, which needs no seeking.
                info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | subtypeOf(depth);
                break;
            }
            case StandardOutput::NewFile:
                // Libsndfile writes a proper WAV file here, so "WAV stream, 24-bit" becomes "WAV,
                // 24-bit".
                description_ = "WAV" + description_.substr(description_.find(','));
                break;
            case StandardOutput::FileWithData:
                throw UsageError(
                    "-o - writes to standard output, which is a file that already holds data "
                    "(appended to with >>?): send it to a new file with > FILE, or give -o FILE");
        }
        file_ = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
        if (file_ == nullptr) {
            throw Failure(std::string("cannot write to standard output: ") + sf_strerror(nullptr));
        }
    } else {
        temporary_ = std::make_unique<TemporaryOutput>(path_);
        file_ = sf_open_fd(temporary_->descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (file_ == nullptr) throw Failure("cannot write " + path_ + ": " + sf_strerror(nullptr));
        if (growsIntoRf64_) {
            // Has to be set before the first samples are written; on closing, libsndfile then
            // turns a file that is small enough into plain WAV.
            sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        }
    }
    channels_ = channels;
    const size_t samples = static_cast<size_t>(AudioFileBufferFrames) * channels;
    buffer_.reset(new float[samples]);
    flushAt_ = AudioFileBufferFrames;
    packed_ = packedPcmOf(file_, format_);
    if (packed_ == PackedPcm::None) return;
    bytes_.reset(new uint8_t[samples * bytesPerSample(packed_)]);
    if (temporary_ != nullptr) {
        std::error_code error;
        // Measures the header libsndfile wrote on opening instead of assuming its length. The
        // first flush is shortened to end on a page boundary; if the size cannot be had, only that
        // alignment is lost.
        const auto header = std::filesystem::file_size(os::filePath(temporary_->path()), error);
        const int64_t frames =
            error ? 0 : framesToPage(header, int64_t{channels} * bytesPerSample(packed_));
        if (frames > 0) flushAt_ = frames;
    }
}

void AudioFileWriter::write(const float* samples, int64_t frames) {
    while (frames > 0) {
        // Never zero, because the buffer is flushed as soon as it reaches flushAt_; the loop
        // therefore always advances. A call longer than the buffer is written in several parts.
        const int64_t count = std::min(frames, flushAt_ - buffered_);
        float* to = buffer_.get() + buffered_ * channels_;
        // Clipped here, where 16-bit samples are dithered too: libsndfile's own clipping
        // truncates toward zero where it should round.
        if (dither_ != nullptr) {
            dither_->addClipped(samples, to, count * channels_);
        } else {
            std::copy(samples, samples + count * channels_, to);
            if (clips_) {
                for (int64_t i = 0; i < count * channels_; ++i) {
                    // Works on the buffer's copy, so the caller's samples stay unchanged. A NaN
                    // passes through std::clamp as it is, and pack later turns it into 0.
                    to[i] = std::clamp(to[i], -1.0f, 1.0f);
                }
            }
        }
        buffered_ += count;
        samples += count * channels_;
        frames -= count;
        if (buffered_ == flushAt_) flush();
    }
}

// Also works with an empty buffer, as close may call it: zero frames asked and zero written count
// as success.
void AudioFileWriter::flush() {
    bool written = false;
    if (packed_ == PackedPcm::None) {
        written = sf_writef_float(file_, buffer_.get(), buffered_) == buffered_;
    } else {
        const int64_t samples = buffered_ * channels_;
        const int64_t bytes = samples * bytesPerSample(packed_);
        pack(packed_, buffer_.get(), samples, bytes_.get());
        written = sf_write_raw(file_, bytes_.get(), bytes) == bytes;
    }
    if (!written) throw Failure("cannot write " + path_ + ": " + sf_strerror(file_));
    buffered_ = 0;
    // The shortened first fill applies once; from here on whole buffers are written.
    flushAt_ = AudioFileBufferFrames;
}

void AudioFileWriter::close() {
    flush();
    SNDFILE* file = file_;
    // Cleared before closing, so that the destructor does not close the handle a second time if
    // the next line throws.
    file_ = nullptr;
    if (sf_close(file) != 0) throw Failure("cannot write " + path_);
    // Comes last because closing completes the header: a file that failed to flush or close is
    // never committed.
    if (temporary_ != nullptr) temporary_->commit();
}

void writeAudioFile(const std::string& path, const Audio& audio, SampleFormat format) {
    OutputFormat output;
    output.depth = format;
    // Makes a container that cannot hold this depth an error instead of letting the writer pick
    // another.
    output.depthChosen = true;
    AudioFileWriter writer(path, output);
    writer.start(audio.rate, audio.channels);
    writer.write(audio.samples.data(), audio.frames());
    writer.close();
}

// Matches the text exactly, so "Float" or " 16" is refused.
SampleFormat parseSampleFormat(const std::string& text) {
    if (text == "16") return SampleFormat::Pcm16;
    if (text == "24") return SampleFormat::Pcm24;
    if (text == "float") return SampleFormat::Float;
    throw UsageError("bad sample format \"" + text + "\": expected 16, 24 or float");
}

const char* sampleFormatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::Pcm16:
            return "16-bit";
        case SampleFormat::Pcm24:
            return "24-bit";
        case SampleFormat::Float:
            return "32-bit float";
    }
    // Only for a value outside the enumeration, so that the caller still gets a valid string.
    return "";
}

}  // namespace audio_modules

// Writes the seed corpora of the fuzz targets into <folder>/<target>/ (the committed ones are
// tests/fuzz_corpus/; a test checks that they are what this program writes).
//
// wave_file: small RIFF/WAVE files, valid and broken (every chunk kind, odd sizes, forged
// sizes, truncations), each followed by the same seek-and-read steps (see WaveScript.h).
// The module targets: short host scripts (see HostScript.cpp) that open the module, set its
// inputs streaming, process, and for the player load files of each kind.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RiffBuilder.h"

namespace audio_modules {

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left operand by value and appends to it, so a chain of + lays the bytes down in the
// order the expression is written.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low byte first, as ScriptBytes reads: le16(0x1234) gives 34 12 in hex. Bits above the sixteenth
// are dropped, which is why le32 passes the upper half shifted down.
Bytes le16(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8)}; }
Bytes le32(uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

// Interleaved samples that sweep the whole range.
std::vector<int16_t> pcm16(int32_t frames, int32_t channels = 2) {
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < frames * channels; ++i) {
        // Climbs by 2731 from -32768 and wraps: sample 23 is 30045, and sample 24 comes to 65544,
        // so it starts again at -32760.
        samples.push_back(static_cast<int16_t>((i * 2731) % 65536 - 32768));
    }
    return samples;
}

std::vector<int32_t> pcm24(int32_t frames, int32_t channels) {
    std::vector<int32_t> samples;
    for (int32_t i = 0; i < frames * channels; ++i) {
        // The product is taken in 64 bits because 699053 times 3072 no longer fits an int32_t. The
        // sweep starts at -8388608 and wraps after 24 samples, to -8388552.
        samples.push_back(static_cast<int32_t>((int64_t{i} * 699053) % 16777216 - 8388608));
    }
    return samples;
}

// The sampler fields of a file recorded at 44.1 kHz, its loops all alike.
constexpr SamplerFields Sampler{22675, 60, 0};

// Seek and read as the player's window does; shorten and lengthen the file meanwhile.
Bytes waveSteps() {
    // One step as playWaveScript decodes it: kind, amount, a 16-bit count and a 32-bit value, 8
    // bytes in all, which must stay equal to its StepBytes.
    struct Step {
        uint8_t kind, extra;
        uint16_t count;
        int32_t offset;
    };
    // Reading does not move the script's position, only a step of kind 0, 1 or 2 does, so the
    // second step seeks to frame -40, before the start. The shrink keeps the first 60 bytes of a
    // longer file, and the growth then appends 300 bytes of value 7.
    const Step steps[] = {
        {0, 0, 1024, 0},   // read from the start
        {1, 0, 64, -40},   // back
        {0, 0, 1024, 90},  // near the end
        {2, 0, 16, 5},     // past the end
        {3, 0, 0, 0},      // count again
        {4, 0, 0, 60},     // the file shrinks
        {0, 0, 512, 0},    //
        {5, 7, 300, 0},    // and grows
        {3, 0, 0, 0},      //
        {0, 0, 2048, -3},  //
    };
    Bytes out;
    for (const Step& step : steps) {
        out = out + Bytes{step.kind, step.extra} + le16(step.count) +
              le32(static_cast<uint32_t>(step.offset));
    }
    // The player finds the steps from the end of the input: this last byte says 10, so the 80
    // bytes before it are steps and the rest is the file. One byte limits a seed to 255 steps.
    return out + Bytes{static_cast<uint8_t>(std::size(steps))};
}

std::map<std::string, Bytes> waveSeeds() {
    // Both lambdas return a new builder on each call, so a chunk added for one seed never shows up
    // in another.
    const auto plain = [] { return RiffBuilder().fmt(waveFormat()); };
    const auto stereo = [] { return RiffBuilder().fmt(waveFormat()).data16(pcm16(100)); };
    WaveFormat extensible24 = waveFormat(0xFFFE, 2, 24), valid20 = extensible24;
    valid20.validBits = 20;
    WaveFormat extensibleFloat = extensible24;
    extensibleFloat.floatSubFormat = true;
    WaveFormat alignZero = waveFormat(), alignHuge = waveFormat();
    alignZero.blockAlign = 0;
    alignHuge.blockAlign = 65535;
    // Skips the 12-byte RIFF header and the 8-byte chunk header, leaving the bare format fields,
    // to which fmt_odd_size adds one byte.
    const Bytes fmtBody = [] {
        const Bytes file = RiffBuilder().fmt(waveFormat()).bytes();
        return Bytes(file.begin() + 20, file.end());
    }();
    const Bytes full = stereo().bytes();

    std::map<std::string, Bytes> seeds;
    seeds["pcm16_stereo"] = full;
    seeds["pcm16_mono"] = RiffBuilder().fmt(waveFormat(1, 1)).data16(pcm16(100, 1)).bytes();
    seeds["pcm24_stereo"] = RiffBuilder().fmt(waveFormat(1, 2, 24)).data24(pcm24(100, 2)).bytes();
    seeds["pcm24_mono_odd"] = RiffBuilder().fmt(waveFormat(1, 1, 24)).data24(pcm24(33, 1)).bytes();
    seeds["extensible24"] = RiffBuilder().fmt(extensible24).data24(pcm24(50, 2)).bytes();
    seeds["extensible_valid20"] = RiffBuilder().fmt(valid20).data16(pcm16(100)).bytes();
    seeds["extensible_float"] = RiffBuilder().fmt(extensibleFloat).data16(pcm16(100)).bytes();
    seeds["tag3_float"] = RiffBuilder().fmt(waveFormat(3, 2, 32)).data16(pcm16(100)).bytes();
    seeds["bits8"] = RiffBuilder().fmt(waveFormat(1, 2, 8)).data16(pcm16(100)).bytes();
    seeds["bits32"] = RiffBuilder().fmt(waveFormat(1, 2, 32)).data16(pcm16(100)).bytes();
    seeds["channels3"] = RiffBuilder().fmt(waveFormat(1, 3)).data16(pcm16(100)).bytes();
    seeds["data_before_fmt"] = RiffBuilder().data16(pcm16(100)).fmt(waveFormat()).bytes();
    seeds["fmt_no_data"] = plain().bytes();
    seeds["not_riff"] = stereo().bytes("AVI ");
    seeds["short"] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'};
    seeds["smpl_first"] =
        RiffBuilder().smpl(1, 10, 90, Sampler).fmt(waveFormat()).data16(pcm16(100)).bytes();
    seeds["smpl_last_three_loops"] = stereo().smpl(3, 20, 80, Sampler).bytes();
    seeds["smpl_no_loops"] = plain().smpl(0, 5, 6, Sampler).data16(pcm16(100)).bytes();
    // 8 characters and 17 more make 25 bytes, an odd size: RIFF pads such a chunk to an even
    // length, and a reader that forgets the pad looks for the data chunk one byte too early.
    const std::string info = "INFOISFT" + std::string(17, 'x');
    seeds["list_odd_before_data"] =
        plain().chunk("LIST", Bytes(info.begin(), info.end())).data16(pcm16(100)).bytes();
    // Declares 2147483632 bytes where 20 stereo 16-bit frames give 80. The next seed declares
    // 0xFFFFFFF8, which is -8 to a reader that takes sizes as signed.
    seeds["data_size_forged"] = plain().data16(pcm16(20), 0x7FFFFFF0).bytes();
    seeds["data_size_negative"] = plain().data16(pcm16(20), static_cast<uint32_t>(-8)).bytes();
    seeds["other_size_huge"] =
        plain().chunk("junk", {'a', 'b', 'c', 'd'}, 0x7FFFFFFF).data16(pcm16(100)).bytes();
    // The body stops after the block alignment, at 14 bytes, so it has no bits-per-sample field.
    seeds["fmt_short_body"] =
        RiffBuilder()
            .chunk("fmt ", le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4))
            .data16(pcm16(100))
            .bytes();
    seeds["fmt_odd_size"] =
        RiffBuilder().chunk("fmt ", fmtBody + Bytes{1}).data16(pcm16(100)).bytes();
    // Both cuts lie inside the file, whose 100 stereo 16-bit frames alone take 400 bytes.
    seeds["truncated_data"] = Bytes(full.begin(), full.begin() + 200);
    seeds["truncated_header"] = Bytes(full.begin(), full.begin() + 40);
    seeds["align_zero"] = RiffBuilder().fmt(alignZero).data16(pcm16(100)).bytes();
    seeds["align_huge"] = RiffBuilder().fmt(alignHuge).data16(pcm16(100)).bytes();
    // Three bytes are one and a half mono 16-bit frames.
    seeds["data_odd_size"] = RiffBuilder().fmt(waveFormat(1, 1)).chunk("data", {1, 2, 3}).bytes();
    seeds["zero_size_chunk"] = plain().chunk("pad ", {}).data16(pcm16(100)).bytes();
    seeds["data_then_junk"] = plain().data16(pcm16(30)).chunk("junk", Bytes(64, 0x7F)).bytes();
    return seeds;
}

// The steps of a host script (HostScript.cpp), one function each.

// A ScriptBytes sample from its table: 2 is 1.0, 4 is 0.5, 6 NaN, 8 infinity.
uint8_t sample(uint8_t index) { return index; }

// A setup byte of 0 asks for none of the optional settings, so no bytes for them follow.
// playHostScript adds 1 to the block size it reads, hence block - 1: 256 is stored as 255. Blocks
// from 1 to 1024 survive its modulo.
Bytes hostSeed(uint16_t block, const Bytes& body) { return Bytes{0} + le16(block - 1) + body; }
// The table index must stay below 0xC0, since from there on ScriptBytes::sample reads four more
// bytes and every later step would be decoded out of place.
Bytes fill(uint8_t pin, uint8_t value) { return {0, pin, sample(value)}; }
// The script reduces the pin modulo the host's pin count plus 2, so a number up to one past the
// last pin but one more arrives unchanged, provided it is below 0xF0.
Bytes status(uint8_t pin, uint8_t code) { return {3, pin, code}; }
Bytes choice(uint8_t pin, int16_t value) {
    return Bytes{2, pin} + le16(static_cast<uint16_t>(value));
}
// Slots 0 to 2 are the files writeWave makes, 3 is a path with no file and 4 a path of 400
// characters.
Bytes load(uint8_t slot, uint8_t code = 1) { return {8, slot, code}; }

struct TimedStatusStep {
    uint16_t offset;
    uint8_t pin, code;
};
// The script takes the count modulo the block size plus 1, so a full block of 256 stays 256, and
// the number of events modulo 5, so at most four can be given.
Bytes run(uint16_t count, const std::vector<TimedStatusStep>& events = {}) {
    Bytes out = Bytes{4} + le16(count) + Bytes{static_cast<uint8_t>(events.size())};
    for (const TimedStatusStep& event : events) {
        out = out + le16(event.offset) + Bytes{event.pin, event.code};
    }
    return out;
}

// Writes a file into a slot: `form` bit 0 raw bytes, 1 stereo, 2 24-bit, 3 a rate, 4 a
// declared data size, 5 loops.
struct WaveStep {
    // Written only when the matching bit of the form is set, otherwise the script does not expect
    // them.
    uint32_t rate = 0, size = 0;
    uint8_t loops = 0;
    int32_t loopStart = 0, loopEnd = 0;
};
// Must follow the order in which scriptWave reads: rate, sample count, samples, declared size,
// loops. A raw file (form 1) has to stay under 4096 bytes and samples under 8192, because the
// script takes the length modulo those limits.
Bytes writeWave(uint8_t slot, uint8_t form, const Bytes& samples, const WaveStep& fields = {}) {
    Bytes out{7, slot, form};
    if (form & 8) out = out + le32(fields.rate);
    out = out + le16(static_cast<uint16_t>(samples.size())) + samples;
    if (form & 16) out = out + le32(fields.size);
    if (form & 32) {
        out = out + Bytes{fields.loops} + le32(static_cast<uint32_t>(fields.loopStart)) +
              le32(static_cast<uint32_t>(fields.loopEnd));
    }
    return out;
}

// The bytes of a data chunk's samples, without the chunk.
Bytes samplesOf(const RiffBuilder& data) {
    // The builder holds nothing but the data chunk, so its samples start after 12 bytes of RIFF
    // header and 8 of chunk header.
    const Bytes file = data.bytes();
    return Bytes(file.begin() + 20, file.end());
}

std::map<std::string, std::map<std::string, Bytes>> moduleSeeds() {
    const Bytes streams = fill(0, 2) + status(0, 2) + status(1, 2) + status(2, 2);
    const uint8_t gate = 0, direction = 7, repeat = 8, useLoop = 9;
    // The slots are written before they are loaded, since playHostScript starts by removing their
    // files. Slot 1 loops from 20 to 250 within 300 mono 24-bit frames, and slot 2 declares far
    // more data than its 400 bytes. Near the end slot 0 is rewritten as raw bytes that form a
    // whole WAV file, then loaded again.
    const Bytes player =
        writeWave(0, 2, samplesOf(RiffBuilder().data16(pcm16(200)))) +
        writeWave(1, 4 | 32, samplesOf(RiffBuilder().data24(pcm24(300, 1))), {0, 0, 1, 20, 250}) +
        writeWave(2, 2 | 8 | 16, samplesOf(RiffBuilder().data16(pcm16(100))), {8000, 0x7FFFFF00}) +
        load(0) + fill(gate, 2) + status(gate, 2) + run(256) + run(256) + load(1) +
        choice(direction, 1) + status(direction, 1) + run(256, {{100, 6, 2}}) + choice(useLoop, 1) +
        status(useLoop, 1) + run(256) + load(2) + choice(repeat, 0) + status(repeat, 1) + run(256) +
        load(3) + run(256) + load(4) + run(64) +
        writeWave(0, 1, RiffBuilder().fmt(waveFormat()).data16(pcm16(40)).bytes()) + load(0) +
        run(256);
    const Bytes equalizer =
        fill(0, 2) + fill(3, 4) + status(0, 2) + status(3, 2) + run(256, {{10, 9, 2}});
    // The outer key becomes the target's folder and the inner one the seed's file name. The
    // equalizer's seed ends by filling pin 0 with NaN, table entry 6, and running half a block.
    return {
        {"soft_distortion", {{"streaming", hostSeed(256, streams + run(256) + run(256))}}},
        {"wave_player", {{"loads", hostSeed(256, player)}}},
        {"band_equalizer",
         {{"streaming", hostSeed(256, equalizer + run(256) + fill(0, 6) + run(128))}}},
    };
}

bool writeSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    // Does nothing when the folder exists. A folder that cannot be created throws, and nothing
    // here catches it, while a file that cannot be written is reported and makes the result false.
    std::filesystem::create_directories(folder);
    if (writeBytes((folder / name).string(), bytes)) return true;
    std::fprintf(stderr, "make_seeds: cannot write %s\n", (folder / name).string().c_str());
    return false;
}

}  // namespace

}  // namespace audio_modules

int main(int argc, char** argv) {
    using namespace audio_modules;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 1;
    }
    const std::filesystem::path root = argv[1];
    const Bytes steps = waveSteps();
    bool written = true;
    for (const auto& [name, bytes] : waveSeeds()) {
        // writeSeed stands to the left of && so that it still runs after an earlier failure: one
        // bad file does not keep the others from being written.
        written = writeSeed(root / "wave_file", name + ".wav", bytes + steps) && written;
    }
    for (const auto& [target, seeds] : moduleSeeds()) {
        for (const auto& [name, bytes] : seeds) {
            written = writeSeed(root / target, name, bytes) && written;
        }
    }
    // 2 tells a failed write from the 1 of a wrong command line.
    return written ? 0 : 2;
}

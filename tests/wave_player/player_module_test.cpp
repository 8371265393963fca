// wave_player's identity, pins, file load, instances and events, through its built library.
#include <fstream>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "PitchTable.h"
#include "PlayerFixture.h"
#include "SpecialFiles.h"

namespace audio_modules {

namespace player {
namespace {

// The process's address space in bytes: all it has reserved or mapped, touched or not.
size_t addressSpace() {
#if defined(_WIN32)
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State != MEM_FREE) total += region.RegionSize;
    }
    return total;
#else
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    }
    return 0;
#endif
}

const char* const AboutLines[] = {
    "KV Reelcaster2+ V1.1.3",
    "Plays 16-bit and 24-bit PCM WAVE files recorded at any sample rate.",
    "Features gated start and stop, rewind, variable play position within file,",
    "variable pitch, forward and reverse playback, adjustable start and end points,",
    "and repeat. Repeat will optionally use file loop points if present.",
    "",
    "Inputs:",
    "",
    "   Gate",
    "\t- Trigger mode - Starts play. Play continues until end (fwd) or start (rev).",
    "\t- Off/On mode - Module plays when gate is positive, stops when 0 or below.",
    "",
    "   Rewind",
    "\t- Full mode - Returns to start (fwd) or end (rev) position.",
    "\t- File Pos mode - Returns to File Pos.",
    "",
    "   Wave File in - Name of the .wav file to be played",
    "",
    "   File Pos - Moves read pointer to any position in the file;",
    "\tserves as repeat and rewind target.",
    "\t(0 - 10, 0 = start of file, 10 = end)",
    "\tNote: This is not a scrub function.",
    "",
    "   Start Adj - Adjusts the start position. (0 - 10, 0 = start of file, 10 = end)",
    "",
    "   End Adj - Adjusts the end position. (0 - 10, 0 = start of file, 10 = end)",
    "",
    "   Pitch - Controls play speed and pitch.",
    "\t(1 volt/octave, 5 volts = as recorded.)",
    "",
    "   Direction - Forward or Reverse playback",
    "",
    "   Repeat - When On, play repeats at end (fwd) or start (rev).",
    "",
    "   Use File Loop - Causes Repeat to use the file's embedded loop",
    "\tstart and end points, if present. (Default is beginning",
    "\tand end of file.)",
    "",
    "   Rewind Mode - Selects Rewind pin behavior (see above)",
    "",
    "   Gate Mode - Selects Gate pin behavior (see above)",
    "",
    "Outputs:",
    "",
    "   L Output - Left audio out",
    "",
    "   R Output - Right audio out",
    "",
    "   File Pos - Current position in file (0 - 10, 0 = start of file, 10 = end)",
    "",
    "   Play Length (ms) - Playing time from start to end of file, adjusted",
    "\tfor Start Adj, End Adj, and Pitch.",
};

TEST_F(WavePlayerTest, IdentifiesItself) {
    ModuleProperties props{};
    ASSERT_EQ(library->getModuleProperties()(0, &props), 1);
    EXPECT_STREQ(props.identifier, "KV_Reelcaster2+");
    EXPECT_STREQ(props.name, "korvath Reelcaster2+ module ");
    EXPECT_EQ(props.sdkVersion, 2230);

    std::string expected = AboutLines[0];
    for (size_t i = 1; i < std::size(AboutLines); ++i) {
        expected += std::string("\n") + AboutLines[i];
    }
    ASSERT_EQ(std::size(AboutLines), 52u);
    EXPECT_EQ(std::string(props.about), expected);

    EXPECT_EQ(library->makeModule()(0, 0, nullptr, nullptr), nullptr);
    ModuleFrameHost host(*library, {});
    ModuleRecord* record = host.record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x016804A1);
    EXPECT_EQ(record->version, 1);
    record->process(record->instance, 0, 64);  // nothing installed before Open
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(WavePlayerTest, ListsItsSixteenPins) {
    ModuleFrameHost host(*library, {});
    struct Expected {
        const char* name;
        PinDirection direction;
        PinDatatype datatype;
        const char* defaultValue;
        const char* metadata;
        int32_t flags;
    };
    constexpr PinDirection in = PinDirection::In, out = PinDirection::Out;
    constexpr PinDatatype audio = PinDatatype::Audio, choice = PinDatatype::Enumeration;
    const Expected expected[] = {
        {"Gate", in, audio, "0", nullptr, 0},
        {"Rewind", in, audio, "0", nullptr, 0},
        {"Wave File in", in, PinDatatype::Text, nullptr, "wav", PinFlagFileName},
        {"File Pos", in, audio, "0", nullptr, 0},
        {"Start Adj", in, audio, "0", nullptr, 0},
        {"End Adj", in, audio, "10", nullptr, 0},
        {"Pitch", in, audio, "5", nullptr, 0},
        {"Direction", in, choice, "0", "Fwd,Rev", 0},
        {"Repeat", in, choice, "1", "Off,On", 0},
        {"Use File Loop", in, choice, "0", "Off,On", 0},
        {"Rewind Mode", in, choice, "0", "Full,File Pos", 0},
        {"Gate Mode", in, choice, "0", "Off/On,Trigger", 0},
        {"Output L", out, audio, nullptr, nullptr, 0},
        {"Output R", out, audio, nullptr, nullptr, 0},
        {"File Pos", out, audio, nullptr, nullptr, 0},
        {"Play Length (ms)", out, audio, nullptr, nullptr, 0},
    };
    std::map<void*, int32_t> variables;
    for (int32_t i = 0; i < 16; ++i) {
        PinProperties props{};
        ASSERT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, i, 0, &props), 1) << i;
        const Expected& e = expected[i];
        EXPECT_STREQ(props.name, e.name);
        EXPECT_EQ(props.direction, static_cast<int32_t>(e.direction)) << e.name;
        EXPECT_EQ(props.datatype, static_cast<int32_t>(e.datatype)) << e.name;
        if (e.defaultValue == nullptr) {
            EXPECT_EQ(props.defaultValue, nullptr) << e.name;
        } else {
            EXPECT_STREQ(props.defaultValue, e.defaultValue);
        }
        if (e.metadata == nullptr) {
            EXPECT_EQ(props.metadata, nullptr) << e.name;
        } else {
            EXPECT_STREQ(props.metadata, e.metadata);
        }
        EXPECT_EQ(props.flags, e.flags) << e.name;
        EXPECT_EQ(props.reserved28, 0);
        EXPECT_NE(props.variable, nullptr) << e.name;
        variables[props.variable] = i;
    }
    EXPECT_EQ(variables.size(), 16u);

    PinProperties untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    PinProperties past = untouched;
    EXPECT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, 16, 0, &past), 0);
    EXPECT_EQ(std::memcmp(&past, &untouched, sizeof past), 0);
    EXPECT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, -1, 0, &past), 0);
}

// One table for the library, computed to nearest whatever mode the computing thread runs in.
TEST_F(WavePlayerTest, PitchTableHoldsItsEntriesToNearest) {
    const float* table = PitchTable::entries();
    EXPECT_EQ(PitchTable::entries(), table);
    EXPECT_EQ(table[0], std::ldexp(1.0f, -15));
    EXPECT_EQ(table[256], 1.0f / 32.0f);
    EXPECT_EQ(table[384], 1.0f);
    EXPECT_EQ(table[512], 32.0f);
    float upward[PitchTable::Size];
    std::fesetround(FE_UPWARD);
    PitchTable::compute(upward);
    std::fesetround(FE_TONEAREST);
    for (int32_t i = 0; i < PitchTable::Size; ++i) {
        const float nearest = static_cast<float>(std::pow(2.0, (i / 256.0 - 1.0) * 10.0 - 5.0));
        EXPECT_EQ(table[i], nearest) << i;
        EXPECT_EQ(upward[i], nearest) << i;
    }
}

// Instances of the library share the table, which stays while the library is loaded: after
// the first of two goes, and for one opened after both went. Played at about 6 V, each instance
// must run at the table's speed.
TEST_F(WavePlayerTest, InstancesShareThePitchTable) {
    const Track track = makeTrack(600);
    const std::string path = writeTrack("shared.wav", track);
    auto playsAtSixVolts = [&](ModuleFrameHost& host) {
        host.setChoice(Repeat, 0);
        load(host, path);
        host.sendStatus(Gate, PinStatus::Streaming);
        host.fill(Pitch, NearSixVolts);
        host.fill(Gate, 1.0f);
        const Outputs out = render(host, 200);
        const double speed = pitchSpeed(NearSixVolts);
        EXPECT_NEAR(speed, std::pow(2.0, 10.0 * NearSixVolts - 5.0), 2e-4);
        double position = 0.0;
        for (int32_t j = 0; j < 200; ++j, position += speed) {
            ASSERT_NEAR(out.left[j], track.leftAt(position), 1e-6) << j;
        }
    };
    auto first = openHost();
    auto second = openHost();
    playsAtSixVolts(*first);
    first.reset();
    playsAtSixVolts(*second);
    second.reset();
    auto third = openHost();
    playsAtSixVolts(*third);
}

TEST_F(WavePlayerTest, OpenInstallsThePlayLoopAndAsksForThePins) {
    HostOptions options;
    options.sampleRate = 48000.0f;
    options.blockSize = 256;
    auto host = openHost(options);
    EXPECT_EQ(opcodesOf(host->calls()),
              (std::vector<int32_t>{wireCode(HostOpcode::ProcessFunctionChanged),
                                    wireCode(HostOpcode::GetPinCount)}));

    // What open installed is the once-through loop: choosing it again changes nothing.
    const ProcessFunction installed = host->record()->process;
    host->setChoice(Repeat, 0);
    host->clearCalls();
    host->sendStatus(Gate, PinStatus::Streaming);
    EXPECT_EQ(host->record()->process, installed);
    EXPECT_EQ(opcodesOf(host->calls()).front(), wireCode(HostOpcode::GetSampleClock));
}

// A 44100 Hz file of 44100 frames on a 48000 Hz host plays 0.91875 frames per sample at 5 V
// up to its last frame, 44099; "File Pos" is the next position over 44099, "Play Length (ms)"
// the range's frames at that speed.
TEST_F(WavePlayerTest, LoadOnA48kHostDerivesItsValuesFromTheFile) {
    const Track track = makeTrack(44100);
    HostOptions options;
    options.sampleRate = 48000.0f;
    options.blockSize = 256;
    auto host = playerFor(writeTrack("derived.wav", track), 0, options);
    host->fill(Gate, 1.0f);
    const Outputs out = render(*host, 48010);

    const double speed = 44100.0 / 48000.0;
    const float length = static_cast<float>(44099.0 * 100.0 / (speed * 48000.0));
    int32_t played = 0;
    double position = 0.0;
    for (int32_t j = 0; j < 48010; ++j) {
        if (position <= 44099.0) {
            ++played;
            ASSERT_NEAR(out.left[j], track.leftAt(position), 1e-6) << j;
            ASSERT_NEAR(out.right[j], track.rightAt(position), 1e-6) << j;
            position += speed;
            ASSERT_NEAR(out.filePos[j], position / 44099.0, 1e-6) << j;
        } else {
            ASSERT_EQ(out.left[j], 0.0f) << j;
            ASSERT_EQ(out.right[j], 0.0f) << j;
        }
        ASSERT_NEAR(out.playLength[j], length, 1e-4) << j;
    }
    EXPECT_EQ(played, 47999);
}

// A second file at half the rate doubles "Play Length (ms)" before anything plays again.
TEST_F(WavePlayerTest, SecondFileAtAnotherRateRescalesPlayLength) {
    auto host = playerFor(writeTrack("rate44.wav", makeTrack(1001)), 0);
    host->fill(Gate, 1.0f);
    const Outputs played = render(*host, 1);
    EXPECT_NEAR(played.playLength[0], 1000.0 * 100.0 / 44100.0, 1e-5);

    load(*host, writeTrack("rate22.wav", makeTrack(501), 22050));
    host->fill(Gate, 0.0f);
    const Outputs idle = render(*host, 1);
    EXPECT_NEAR(idle.playLength[0], 500.0 * 2.0 * 100.0 / 44100.0, 1e-5);
}

// A name that does not open loads nothing and keeps the rate ratio of the file before: the
// speed computed meanwhile (about 6 V on a 22050 Hz file's ratio 0.5, about 1) stays in force
// for the next file while "Pitch" is exactly 0 and so asks for no new computation.
TEST_F(WavePlayerTest, FailedLoadKeepsThePreviousRateRatio) {
    const Track track = makeTrack(800);
    const std::string path = writeTrack("half.wav", track, 22050);
    auto host = playerFor(path, 0);
    host->fill(Gate, 1.0f);
    render(*host, 10);

    load(*host, temporaryPath("missing.wav"));
    host->fill(Pitch, NearSixVolts);
    const Outputs silent = render(*host, 10);
    for (float sample : silent.left) EXPECT_EQ(sample, 0.0f);

    load(*host, path);
    host->fill(Pitch, 0.0f);
    const Outputs out = render(*host, 300);
    const double speed = pitchSpeed(NearSixVolts) * 0.5;
    double position = 0.0;
    for (int32_t j = 0; j < 300; ++j, position += speed) {
        ASSERT_NEAR(out.left[j], track.leftAt(position), 1e-6) << j;
    }
}

// "Direction" turns the sign of the speed (once, however often it is set) and limits the
// position to the start/end range.
TEST_F(WavePlayerTest, DirectionEventReversesAndLimitsThePosition) {
    const Track track = makeTrack(2001);
    auto host = playerFor(writeTrack("direction.wav", track), 0);
    host->fill(Gate, 1.0f);
    const Outputs ahead = render(*host, 100);
    EXPECT_EQ(ahead.left[99], track.leftAt(99));

    for (int round = 0; round < 2; ++round) {
        host->setChoice(Direction, 1);
        host->sendStatus(Direction, PinStatus::Changed);
    }
    const Outputs back = render(*host, 10);
    for (int32_t j = 0; j < 10; ++j) EXPECT_EQ(back.left[j], track.leftAt(100 - j)) << j;

    // Back to forward, the position (moved to frame 5 by "File Pos") is raised to the start
    // position, frame 1000; without the limit it would stay below the range, silent.
    host->setChoice(Direction, 0);
    host->fill(FilePosIn, 5.0f / 2000.0f);
    host->fill(StartAdj, 0.5f);
    render(*host, 1);
    host->sendStatus(Direction, PinStatus::Changed);
    const Outputs limited = render(*host, 3);
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(limited.left[j], track.leftAt(1000 + j)) << j;
}

// After every event the module installs the loop its inputs call for and reports its four
// outputs Streaming, in pin order, each with the clock of that moment.
TEST_F(WavePlayerTest, EveryEventChoosesTheLoopAndReportsTheOutputs) {
    auto host = openHost();
    const ProcessFunction once = host->record()->process;
    auto expectEvent = [&](int32_t pin, PinStatus status, bool installs) {
        host->clearCalls();
        host->setClock(host->clock() + 17);
        host->sendStatus(pin, status);
        std::vector<int32_t> expected;
        if (installs) expected.push_back(wireCode(HostOpcode::ProcessFunctionChanged));
        for (int k = 0; k < 4; ++k) {
            expected.push_back(wireCode(HostOpcode::GetSampleClock));
            expected.push_back(wireCode(HostOpcode::SendPinStatus));
        }
        const std::vector<HostCall>& calls = host->calls();
        ASSERT_EQ(opcodesOf(calls), expected) << "pin " << pin;
        for (int32_t k = 0; k < 4; ++k) {
            const HostCall& sent = calls[calls.size() - 7 + 2 * k];
            EXPECT_EQ(sent.index, OutputL + k);
            EXPECT_EQ(sent.value, static_cast<int32_t>(PinStatus::Streaming));
            EXPECT_EQ(sent.pointer, static_cast<intptr_t>(host->clock()));
        }
    };

    expectEvent(Pitch, PinStatus::Changed, true);
    const ProcessFunction idle = host->record()->process;
    EXPECT_NE(idle, once);
    expectEvent(Rewind, PinStatus::Static, false);
    expectEvent(Gate, PinStatus::Streaming, true);
    const ProcessFunction repeat = host->record()->process;
    EXPECT_NE(repeat, once);
    EXPECT_NE(repeat, idle);
    host->setChoice(Repeat, 0);
    expectEvent(Repeat, PinStatus::Changed, true);
    EXPECT_EQ(host->record()->process, once);
    expectEvent(Direction, PinStatus::Changed, false);
    expectEvent(UseFileLoop, PinStatus::Streaming, false);
    expectEvent(Gate, PinStatus::Static, false);  // "Use File Loop" still streams
    expectEvent(UseFileLoop, PinStatus::Static, true);
    EXPECT_EQ(host->record()->process, idle);

    host->clearCalls();
    load(*host, temporaryPath("none.wav"));
    ASSERT_GE(host->calls().size(), 1u);
    const HostCall& resolve = host->calls().front();
    EXPECT_EQ(resolve.opcode, wireCode(HostOpcode::ResolveFileName));
    EXPECT_EQ(resolve.index, WaveFileIn);
    EXPECT_EQ(resolve.value, 300);
    EXPECT_EQ(opcodesOf(host->calls()).size(), 9u);
}

// A host that holds only ten pins: events for pins it does not hold are dropped, statuses go
// to no output, and play and sleep stay within what there is.
TEST_F(WavePlayerTest, HostWithFewerPinsIsServedWithinThem) {
    HostOptions options;
    options.hostPinCount = 10;
    options.blockSize = 64;
    const Track track = makeTrack(300);
    auto host = openHost(options);
    host->clearCalls();
    for (int32_t pin : {10, 11, 12, 15, 16, 1000, -1}) host->sendStatus(pin, PinStatus::Streaming);
    EXPECT_TRUE(host->calls().empty());

    load(*host, writeTrack("fewer.wav", track));
    EXPECT_EQ(opcodesOf(host->calls()),
              (std::vector<int32_t>{wireCode(HostOpcode::ResolveFileName),
                                    wireCode(HostOpcode::ProcessFunctionChanged)}));
    host->setChoice(Repeat, 0);
    host->sendStatus(Gate, PinStatus::Streaming);
    host->fill(Gate, 1.0f);
    const Outputs out = render(*host, 64);
    for (int32_t j = 0; j < 64; ++j) EXPECT_EQ(out.left[j], track.leftAt(j)) << j;

    host->sendStatus(Gate, PinStatus::Static);
    host->fill(Gate, 0.0f);
    host->clearCalls();
    render(*host, 64 * 20);
    EXPECT_EQ(opcodesOf(host->calls()), (std::vector<int32_t>{wireCode(HostOpcode::Sleep)}));
}

// The host writes the path into 300 bytes; one that fills them all without a terminator does
// not fit, loads nothing and leaves the module silent until a path that fits.
// A file may claim frames of up to 65535 bytes. Players that play such a file take no more
// memory than for any other file: about 80 KiB each, not a read buffer sized by the claim.
TEST_F(WavePlayerTest, ForgedFrameWidthLeavesEveryPlayerSmall) {
    constexpr int32_t players = 16;
    constexpr size_t perPlayer = 1 << 20;
    WaveFormat forged;
    forged.blockAlign = 65535;
    const std::string path = temporaryPath("forged-block-align.wav");
    ASSERT_TRUE(RiffBuilder()
                    .fmt(forged)
                    .chunk("data", std::vector<uint8_t>(16 * 65535, 0x10))
                    .write(path));
    const float sample = 0x1010 * sampleScale();

    const size_t before = addressSpace();
    ASSERT_GT(before, 0u);
    std::vector<std::unique_ptr<ModuleFrameHost>> hosts;
    for (int32_t i = 0; i < players; ++i) {
        hosts.push_back(playerFor(path, 0));
        hosts.back()->fill(Gate, 1.0f);
        const Outputs out = render(*hosts.back(), 8);
        ASSERT_EQ(out.left, std::vector<float>(8, sample)) << i;
    }
    EXPECT_LT(addressSpace() - before, players * perPlayer);
}

TEST_F(WavePlayerTest, PathThatDoesNotFitLoadsNothing) {
    const Track track = makeTrack(100);
    const std::string path = writeTrack("fits.wav", track);
    auto host = playerFor(path, 0);
    host->fill(Gate, 1.0f);
    EXPECT_EQ(render(*host, 1).left[0], track.leftAt(0));

    host->resolveFileName = [&](int32_t, char* buffer, int32_t size) {
        std::memset(buffer, '/', size);
        std::memcpy(buffer, path.data(), path.size());
    };
    host->sendStatus(WaveFileIn, PinStatus::Changed);
    for (float sample : render(*host, 50).left) EXPECT_EQ(sample, 0.0f);

    host->resolveFileName = nullptr;
    host->sendStatus(WaveFileIn, PinStatus::Changed);
    const Outputs out = render(*host, 50);
    for (int32_t j = 0; j < 50; ++j) EXPECT_EQ(out.left[j], track.leftAt(j)) << j;
}

// A path that names no regular file loads nothing, at once, as a file the player cannot play:
// a FIFO that no writer opens or a named pipe would hold the event, and the host, forever.
TEST_F(WavePlayerTest, PathToNoRegularFileLoadsNothingAtOnce) {
    const Track track = makeTrack(100);
    const std::string path = writeTrack("before-special.wav", track);
    SpecialFiles special;
    for (const SpecialFiles::Entry& entry : special.entries()) {
        SCOPED_TRACE(entry.what);
        auto host = playerFor(path, 0);
        host->fill(Gate, 1.0f);
        ASSERT_EQ(render(*host, 1).left[0], track.leftAt(0));
        EXPECT_TRUE(
            returnsWithinTenSeconds([&] { load(*host, entry.path); }, [&] { special.release(); }));
        for (float sample : render(*host, 64).left) ASSERT_EQ(sample, 0.0f);
    }
}

}  // namespace
}  // namespace player

}  // namespace audio_modules

// band_equalizer through its built library, driven by the host core as a real host would.
#include <cmath>
#include <cstring>
#include <limits>

#include "EqualizerFixture.h"
#include "HostCalls.h"
#include "TestSignals.h"

namespace audio_modules {

namespace {

using namespace equalizer;

// Has to equal the default rate of Cascade::design, which most expected designs leave out while
// passing Rate to pinToHz.
constexpr float Rate = 44100.0f;

// Gives each test an open host of its own. Tests set controls through the pin blocks, run a signal
// and compare the output with a Cascade fed the same samples.
class EqualizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = openProjectModule("band_equalizer");
        ASSERT_NE(library, nullptr);
        HostOptions options;
        // Shorter than `signal`, so process() splits its 1024 samples into four calls and the
        // filters' memory has to carry over from one to the next. Several tests also index the
        // blocks up to 256.
        options.blockSize = 256;
        host = openEqualizer(*library, options);
    }
    // Takes pin values, not hertz or decibels: a Cut of 0.5 stands for 440 Hz and a Gain of 0.5
    // for 5 dB. The expected cascades convert the same numbers with the pinTo functions.
    void setControls(int32_t band, float cut, float shape, float gain) {
        host->fill(cutPin(band), cut);
        host->fill(shapePin(band), shape);
        host->fill(gainPin(band), gain);
    }
    // The statuses the module sent for its output, with their times.
    std::vector<std::pair<int32_t, intptr_t>> sentStatuses() {
        // Each pair is the status and its time in samples. The time counts on over all runs, not
        // from the start of the current one.
        std::vector<std::pair<int32_t, intptr_t>> sent;
        for (const HostCall& call : host->calls()) {
            if (call.opcode != wireCode(EventHostOpcode::SendPinStatus)) continue;
            EXPECT_EQ(call.index, Output);
            sent.emplace_back(call.value, call.pointer);
        }
        // Emptied after reading, so that the next check sees only what was sent since.
        host->clearCalls();
        return sent;
    }

    // Declared before the host, so that at the fixture's end the host is destroyed first, while
    // its library still exists.
    std::unique_ptr<ModuleLibrary> library;
    std::unique_ptr<EventFrameHost> host;
    const std::vector<float> signal = noise(1024, 0.2f);
};

// The pin order is part of the contract: Input at 0, three controls for each band from Low to Hi,
// then Output at 16. EqualizerFixture.h computes its pin numbers from the same layout.
TEST_F(EqualizerTest, IdentifiesItselfAndListsItsSeventeenPins) {
    EventModuleInfo info{};
    ASSERT_EQ(host->dispatch(EventOpcode::GetModuleInfo, 0, 0, &info), 1);
    EXPECT_STREQ(info.identifier, "M-PentaEq5");
    EXPECT_STREQ(info.name, "Morvekthane Penta EQ 5");
    EXPECT_NE(std::strstr(info.about, "\nVersion 0.90\n"), nullptr);

    struct Expected {
        const char* name;
        const char* defaultValue;
        const char* extra;
    };
    const char* gains = "24,-24,24,-24";
    const Expected expected[17] = {
        {"Input", "0", nullptr},     {"Low Cut", "4", nullptr},    {"Low Slope", "3", nullptr},
        {"Low Gain", "0", gains},    {"Mid-Lo Cut", "4", nullptr}, {"Mid-Lo BW", "3", nullptr},
        {"Mid-Lo Gain", "0", gains}, {"Mid Cut", "4", nullptr},    {"Mid BW", "3", nullptr},
        {"Mid Gain", "0", gains},    {"Mid-Hi Cut", "4", nullptr}, {"Mid-Hi BW", "3", nullptr},
        {"Mid-Hi Gain", "0", gains}, {"Hi Cut", "4", nullptr},     {"Hi Slope", "3", nullptr},
        {"Hi Gain", "0", gains},     {"Output", nullptr, nullptr},
    };
    // Fields a pin has no value for keep what the caller left.
    const char* left = "left";
    for (int32_t i = 0; i < 17; ++i) {
        EventPinProperties props;
        // A byte pattern in every field shows which ones the module leaves alone; notWritten must
        // still hold it afterwards.
        std::memset(&props, 0xA5, sizeof props);
        // The two text fields need a real string in place of the pattern, because EXPECT_STREQ
        // reads through them even when the module sets nothing.
        props.defaultValue = left;
        props.extra = left;
        ASSERT_EQ(host->dispatch(EventOpcode::GetPinProperties, i, 0, &props), 1) << i;
        EXPECT_STREQ(props.name, expected[i].name);
        EXPECT_EQ(props.direction, i == Output ? 1 : 0);
        EXPECT_EQ(props.datatype, 5);
        const Expected& e = expected[i];
        EXPECT_STREQ(props.defaultValue, e.defaultValue != nullptr ? e.defaultValue : left);
        EXPECT_STREQ(props.extra, e.extra != nullptr ? e.extra : left);
        EXPECT_EQ(static_cast<uint32_t>(props.notWritten), 0xA5A5A5A5u);
        // `variable` is the address of the module's own buffer pointer for the pin, so following
        // it once must lead to the block the host assigned.
        EXPECT_EQ(*static_cast<float**>(props.variable), host->block(i));
    }
    // Index 17 is the first past the last pin. The call must return 0 and leave every byte of the
    // struct as it was.
    EventPinProperties past;
    std::memset(&past, 0xA5, sizeof past);
    const EventPinProperties untouched = past;
    EXPECT_EQ(host->dispatch(EventOpcode::GetPinProperties, 17, 0, &past), 0);
    EXPECT_EQ(std::memcmp(&past, &untouched, sizeof past), 0);
}

TEST_F(EqualizerTest, FirstCallDesignsEveryBandFromTheDefaultTexts) {
    // Cut 0.4 and Slope or BW 0.3 from the default texts; gains set so the designs show.
    const float gains[5] = {0.6f, -0.3f, 0.9f, -0.6f, 0.45f};
    // Cut and shape pins are left as the host set them from the default texts: "4" arrives as 0.4
    // and "3" as 0.3.
    for (int32_t band = Low; band <= Hi; ++band) host->fill(gainPin(band), gains[band]);
    Cascade expected;
    for (int32_t band = Low; band <= Hi; ++band) {
        const bool shelf = band == Low || band == Hi;
        expected.design(band, pinToHz(0.4f, Rate), shelf ? pinToSlope(0.3f) : pinToBandwidth(0.3f),
                        pinToGain(gains[band]));
    }
    // Compared without a tolerance, here and in the other tests: the reference has to round
    // exactly as the library does, which is why Cascade::run sets up its own floating-point
    // environment.
    EXPECT_EQ(process(*host, signal), expected.run(signal));
}

// A control at exactly 0 counts as not set. The peaks' open values, 220 Hz and 0.3, equal the
// default texts, so it is the shelves, at 110 and 880 Hz with a slope of 0.8, that tell the two
// sources apart.
TEST_F(EqualizerTest, ControlsAtExactlyZeroKeepTheOpenParameters) {
    const float gains[5] = {1.2f, -0.9f, 0.6f, 1.5f, -1.2f};
    for (int32_t band = Low; band <= Hi; ++band) setControls(band, 0.0f, 0.0f, gains[band]);
    Cascade expected;
    expected.design(Low, 110.0f, pinToSlope(0.8f), pinToGain(gains[Low]));
    for (int32_t band : {MidLo, Mid, MidHi}) {
        expected.design(band, 220.0f, pinToBandwidth(0.3f), pinToGain(gains[band]));
    }
    expected.design(Hi, 880.0f, pinToSlope(0.8f), pinToGain(gains[Hi]));
    EXPECT_EQ(process(*host, signal), expected.run(signal));
}

TEST_F(EqualizerTest, BandsNeverDesignedPassTheSignal) {
    for (int32_t band = Low; band <= Hi; ++band) setControls(band, 0.0f, 0.0f, 0.0f);
    // Equality with the input holds despite the 1e-18 added and taken away at the output: the
    // smallest nonzero step of this noise is about 2.4e-8, far too large for a float to register
    // such an offset.
    EXPECT_EQ(process(*host, signal), signal);
}

TEST_F(EqualizerTest, EachBandFollowsItsOwnControlsOnly) {
    // Equal values on two bands hide neither band's changes.
    setControls(Low, 0.3f, 0.5f, 0.5f);
    // Low and Mid start with the same gain, 0.5. Mid moves to 0.7 first, then Low moves to the
    // value Mid already has, so a remembered value shared between the bands would miss the second
    // change.
    setControls(Mid, 0.5f, 0.2f, 0.5f);
    Cascade expected;
    expected.design(Low, pinToHz(0.3f, Rate), pinToSlope(0.5f), pinToGain(0.5f));
    expected.design(Mid, pinToHz(0.5f, Rate), pinToBandwidth(0.2f), pinToGain(0.5f));
    // The bands not set above still have Cut 0.4 and shape 0.3 from the default texts, at 0 dB.
    for (int32_t band : {MidLo, MidHi, Hi}) {
        expected.design(band, pinToHz(0.4f, Rate),
                        band == Hi ? pinToSlope(0.3f) : pinToBandwidth(0.3f), 0.0f);
    }
    const std::vector<float> second = noise(512, 0.2f, 99), third = noise(512, 0.2f, 7);
    ASSERT_EQ(process(*host, signal), expected.run(signal));

    host->fill(gainPin(Mid), 0.7f);
    // Redesigns one band of the cascade that has already run the first signal. A fresh cascade
    // would start without the filters' memory and could not match.
    expected.design(Mid, pinToHz(0.5f, Rate), pinToBandwidth(0.2f), pinToGain(0.7f));
    EXPECT_EQ(process(*host, second), expected.run(second));

    host->fill(gainPin(Low), 0.7f);
    expected.design(Low, pinToHz(0.3f, Rate), pinToSlope(0.5f), pinToGain(0.7f));
    EXPECT_EQ(process(*host, third), expected.run(third));
}

// The gain goes from 0.5 to 1.0 at sample 100 of a 256-sample block. With an event the new design
// holds from sample 100; without one the old design lasts through sample 255 and the new one
// starts with the next call, at 256.
TEST_F(EqualizerTest, ControlChangeTakesEffectAtItsEventOrElseAtTheNextCall) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with an event" : "without an event");
        SetUp();
        setControls(Mid, 0.5f, 0.25f, 0.5f);
        Cascade expected;
        // Only Mid is designed. The other four bands run at 0 dB in the library, so the exact
        // match also needs them to leave the signal unchanged.
        expected.design(Mid, 440.0f, pinToBandwidth(0.25f), pinToGain(0.5f));
        const std::vector<float> first(signal.begin(), signal.begin() + 100);
        const std::vector<float> rest(signal.begin() + 100, signal.begin() + 256);
        const std::vector<float> next(signal.begin() + 256, signal.begin() + 512);

        std::copy(signal.begin(), signal.begin() + 256, host->block(Input));
        // Samples 0 to 99 keep the old gain, so a module that read the pin only at the block's
        // start would see 0.5 in both passes.
        std::fill(host->block(gainPin(Mid)) + 100, host->block(gainPin(Mid)) + 256, 1.0f);
        std::vector<TimedStatus> events;
        if (announced) events.push_back({100, gainPin(Mid), PinStatus::Changed});
        host->run(256, events);
        std::vector<float> output(host->block(Output), host->block(Output) + 256);
        // Brings the start of the block to the new value too, since the next call begins at sample
        // 0.
        host->fill(gainPin(Mid), 1.0f);
        const std::vector<float> later = process(*host, next);
        output.insert(output.end(), later.begin(), later.end());

        std::vector<float> wanted = expected.run(first);
        if (announced) expected.design(Mid, 440.0f, pinToBandwidth(0.25f), pinToGain(1.0f));
        const std::vector<float> restOut = expected.run(rest);
        wanted.insert(wanted.end(), restOut.begin(), restOut.end());
        // Needed for the pass without an event; in the other it repeats the design already in
        // force.
        expected.design(Mid, 440.0f, pinToBandwidth(0.25f), pinToGain(1.0f));
        const std::vector<float> nextOut = expected.run(next);
        wanted.insert(wanted.end(), nextOut.begin(), nextOut.end());
        EXPECT_EQ(output, wanted);
    }
}

TEST_F(EqualizerTest, SampleRateSetAfterOpenChangesNothing) {
    // The rate in force when the host was opened must stay: expected designs below use 44100, not
    // 96000. The Cut of 2.0 shows it best, as its limit depends on the rate.
    host->dispatch(EventOpcode::SetSampleRate, 0, 0, nullptr, 96000.0f);
    setControls(Hi, 0.8f, 0.5f, 1.2f);
    setControls(MidLo, 2.0f, 0.1f, -1.0f);  // the Cut is limited to the captured rate
    Cascade expected;
    expected.design(Hi, pinToHz(0.8f, Rate), pinToSlope(0.5f), pinToGain(1.2f));
    expected.design(MidLo, pinToHz(2.0f, Rate), pinToBandwidth(0.1f), pinToGain(-1.0f));
    for (int32_t band : {Low, Mid, MidHi}) {
        expected.design(band, 220.0f, band == Low ? pinToSlope(0.3f) : pinToBandwidth(0.3f), 0.0f);
    }
    EXPECT_EQ(process(*host, signal), expected.run(signal));
}

TEST_F(EqualizerTest, OutputStatusFollowsTheInputs) {
    using S = PinStatus;
    const int32_t streaming = static_cast<int32_t>(S::Streaming);
    const int32_t changed = static_cast<int32_t>(S::Changed);
    const int32_t still = static_cast<int32_t>(S::Static);
    // Drops the calls recorded while opening, so that only statuses from the runs below are
    // compared.
    host->clearCalls();
    host->run(16, {{5, Input, S::Streaming}});
    EXPECT_EQ(sentStatuses(), (std::vector<std::pair<int32_t, intptr_t>>{{streaming, 5}}));

    // Another input going Static leaves the output Streaming while the signal streams.
    host->run(16, {{2, gainPin(Mid), S::Static}, {9, Input, S::Static}});
    // The first run took 16 samples, so offsets 2 and 9 here are reported as times 18 and 25. The
    // later runs start at 32 and 48.
    EXPECT_EQ(sentStatuses(),
              (std::vector<std::pair<int32_t, intptr_t>>{{streaming, 18}, {still, 25}}));

    // Changed while it is reported, Static after.
    host->run(16, {{0, gainPin(Low), S::Changed}, {8, cutPin(Hi), S::Static}});
    EXPECT_EQ(sentStatuses(),
              (std::vector<std::pair<int32_t, intptr_t>>{{changed, 32}, {still, 40}}));

    // Sent between runs, so it is reported at the first sample of the next one, 48. Any input that
    // streams makes the output stream, not just the signal's.
    host->sendStatus(shapePin(MidHi), S::Streaming);
    host->run(4);
    EXPECT_EQ(sentStatuses(), (std::vector<std::pair<int32_t, intptr_t>>{{streaming, 48}}));
}

TEST_F(EqualizerTest, TinyOutputsAreFlushedToZero) {
    // With every control at 0 the bands pass the signal, leaving the output's flush as the only
    // thing that changes a sample.
    for (int32_t band = Low; band <= Hi; ++band) setControls(band, 0.0f, 0.0f, 0.0f);
    // Floats near 1e-18 are about 1.03e-25 apart, so adding anything under half of that, such as
    // 4e-26, rounds back to 1e-18 and subtracts to 0. 2e-25 is about two steps and survives,
    // rounded; 1e-3 and -0.25 are too large to be touched.
    const std::vector<float> in = {1e-27f, 4e-26f, -4e-26f, 1e-40f, -1e-44f, 1e-3f, -0.25f, 2e-25f};
    const std::vector<float> out = process(*host, in);
    const std::vector<float> expected = {0.0f, 0.0f,  0.0f,   0.0f,
                                         0.0f, 1e-3f, -0.25f, (2e-25f + 1e-18f) - 1e-18f};
    EXPECT_EQ(out, expected);
    // Makes sure the survivor is not zero on both sides, which the comparison above would accept.
    EXPECT_NE(out.back(), 0.0f);
}

TEST_F(EqualizerTest, OutputIsFiniteAgainOneBlockAfterNonFiniteInput) {
    // 24 dB up and 24 dB down, the ends of the range that the Gain pins declare.
    setControls(Low, 0.2f, 0.7f, 2.4f);
    setControls(Mid, 0.6f, 0.1f, -2.4f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        std::vector<float> in = noise(256, 0.2f);
        in[40] = bad;
        // The block holding the bad sample is run but its output is not checked. A recursive
        // filter would keep a NaN in its memory for good, so finite blocks afterwards show that
        // the memory was recovered. The same host then takes the next bad value.
        process(*host, in);
        for (int block = 0; block < 2; ++block) {
            for (float y : process(*host, noise(256, 0.2f, 5 + block))) {
                ASSERT_TRUE(std::isfinite(y)) << bad << " then block " << block;
            }
        }
    }
}

// Past 98 % of half the rate every Cut designs its band there: at 11 V, at 20 V and beyond.
TEST_F(EqualizerTest, CutsPastTheTopOfTheBandAllGiveTheSameOutput) {
    std::vector<std::vector<float>> outputs;
    // At an octave for each 0.1 from 440 Hz at 0.5, a Cut of 1.1 asks for 28160 Hz, already above
    // half the rate, 22050 Hz.
    for (float cut : {1.1f, 2.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
        // A new host for each Cut, so that every run starts from the same filter memory and the
        // outputs can be compared.
        host = openEqualizer(*library, HostOptions{});
        setControls(MidHi, cut, 0.25f, 1.2f);
        outputs.push_back(process(*host, signal));
        for (float y : outputs.back()) ASSERT_TRUE(std::isfinite(y)) << cut;
    }
    for (size_t k = 1; k < outputs.size(); ++k) EXPECT_EQ(outputs[k], outputs[0]) << k;
}

// The whole library against a per-sample cascade over a schedule of calls that starts at odd
// offsets, ends at odd counts and changes controls at events inside the stretches.
TEST(EqualizerExactness, MatchesThePerSampleCascadeOverAnyCallSchedule) {
    auto library = openProjectModule("band_equalizer");
    ASSERT_NE(library, nullptr);
    auto host = openEqualizer(*library);  // blocks of 1024
    struct Setting {
        int32_t band;
        float cut, shape, gain;
    };
    // One stretch of the block, `count` samples from `start`. Changes must be in rising order of
    // offset, since the reference is run piece by piece between them.
    struct Call {
        int32_t start, count;
        std::vector<std::pair<int32_t, Setting>> changes;  // at offsets into the stretch
    };
    const Setting initial[5] = {{Low, 0.3f, 0.7f, 1.1f},
                                {MidLo, 0.42f, 0.2f, -0.8f},
                                {Mid, 0.55f, 0.1f, 1.6f},
                                {MidHi, 0.7f, 0.35f, -1.3f},
                                {Hi, 0.8f, 0.6f, 0.9f}};
    // Only calls that start at 0 may carry changes. The offsets include 1 and 2, which leave
    // pieces of a single sample, and 15 of 16, which leaves only the last sample to the new
    // design.
    const std::vector<Call> calls = {
        {0, 1, {}},
        {0, 4, {}},
        {3, 5, {}},
        {0, 1024, {{17, {Mid, 0.5f, 0.15f, 2.2f}}, {601, {Low, 0.25f, 0.9f, -1.9f}}}},
        {7, 333, {}},
        {0, 97, {{1, {Hi, 0.75f, 0.3f, 1.7f}}, {2, {MidLo, 0.45f, 0.05f, 2.4f}}}},
        {511, 513, {}},
        {0, 16, {{15, {MidHi, 0.66f, 0.2f, -2.4f}}}},
        {1, 2, {}},
    };
    // Writes from `from` to the end of the 1024-sample block, so samples before a change keep the
    // old setting.
    auto set = [&](const Setting& s, int32_t from) {
        std::fill(host->block(cutPin(s.band)) + from, host->block(cutPin(s.band)) + 1024, s.cut);
        std::fill(host->block(shapePin(s.band)) + from, host->block(shapePin(s.band)) + 1024,
                  s.shape);
        std::fill(host->block(gainPin(s.band)) + from, host->block(gainPin(s.band)) + 1024, s.gain);
    };
    Cascade reference;
    auto design = [&](const Setting& s) {
        const bool shelf = s.band == Low || s.band == Hi;
        reference.design(s.band, pinToHz(s.cut, Rate),
                         shelf ? pinToSlope(s.shape) : pinToBandwidth(s.shape), pinToGain(s.gain));
    };
    for (const Setting& s : initial) {
        set(s, 0);
        design(s);
    }
    uint32_t seed = 3;
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "call at " << call.start << " of " << call.count);
        const std::vector<float> in = noise(call.count, 0.3f, ++seed);
        std::copy(in.begin(), in.end(), host->block(Input) + call.start);
        std::vector<TimedStatus> events;
        for (const auto& [offset, setting] : call.changes) {
            set(setting, call.start + offset);
            // Only the Gain pin is announced although Cut and shape change at the same offset: one
            // event has to make the module read all three of the band's controls.
            events.push_back({offset, gainPin(setting.band), PinStatus::Changed});
        }
        if (call.start == 0) {
            host->run(call.count, events);
        } else {
            // process() is given just a start and a count, so a change listed for such a call
            // would never be announced.
            ASSERT_TRUE(events.empty());
            host->process(call.start, call.count);
        }
        std::vector<float> wanted;
        int32_t done = 0;
        // Runs the reference up to each change, then redesigns. For the call of 1024 the pieces
        // are samples 0 to 16, 17 to 600 with the new Mid, and 601 to 1023 with the new Low as
        // well.
        for (const auto& [offset, setting] : call.changes) {
            const std::vector<float> part =
                reference.run(std::vector<float>(in.begin() + done, in.begin() + offset));
            wanted.insert(wanted.end(), part.begin(), part.end());
            design(setting);
            done = offset;
        }
        const std::vector<float> part =
            reference.run(std::vector<float>(in.begin() + done, in.end()));
        wanted.insert(wanted.end(), part.begin(), part.end());
        const float* out = host->block(Output) + call.start;
        // Stops at the first mismatch, because the filters' memory would carry the difference into
        // the calls that follow.
        ASSERT_EQ(std::vector<float>(out, out + call.count), wanted);
        // The next call reads the new values wherever it starts.
        for (const auto& change : call.changes) set(change.second, 0);
    }
}

}  // namespace

}  // namespace audio_modules

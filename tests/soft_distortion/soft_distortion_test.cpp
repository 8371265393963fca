// soft_distortion through its built library, driven by the host core as a real host would.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "HostCalls.h"
#include "ModuleFrameHost.h"
#include "ProjectModule.h"
#include "SpecialInputs.h"

namespace audio_modules {

namespace {

// Pin indexes in the order the module lists them. The same numbers select a pin's block in the
// host and the pin a status event is sent to, so a change in pin order must be made here and in
// the table of ListsItsFourPins together.
constexpr int32_t SignalIn = 0, Shape = 1, Limit = 2, SignalOut = 3;

// Opens the library afresh for each test. Hosts keep working through *library, and since they are
// locals of a test body they are gone before this member is released. The fatal assertion in SetUp
// keeps a test body from running with a null library.
class DistortionTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = openProjectModule("soft_distortion");
        ASSERT_NE(library, nullptr);
    }

    // The calls that opening causes stay in the host's log, so a test that compares later calls
    // clears the log first. Tests that look at the module before open(), or need it without a
    // callback, build the ModuleFrameHost themselves.
    std::unique_ptr<ModuleFrameHost> openHost(HostOptions options = {}) {
        auto host = std::make_unique<ModuleFrameHost>(*library, options);
        EXPECT_TRUE(host->created());
        host->open();
        return host;
    }

    // Output for one sample with the three inputs given as stream values.
    float shapeOne(ModuleFrameHost& host, float in, float shape, float limit) {
        // Only sample 0 of each block is written and processed, so the rest of the blocks keeps
        // its former content and one host can serve a whole table of cases.
        host.block(SignalIn)[0] = in;
        host.block(Shape)[0] = shape;
        host.block(Limit)[0] = limit;
        host.process(0, 1);
        return host.block(SignalOut)[0];
    }

    std::unique_ptr<ModuleLibrary> library;
};

TEST_F(DistortionTest, IdentifiesItselfAndRefusesOtherIndexes) {
    ModuleProperties props{};
    ASSERT_EQ(library->getModuleProperties()(0, &props), 1);
    EXPECT_STREQ(props.identifier, "KV_Mellowclip");
    EXPECT_STREQ(props.name, "korvath KV_Mellowclip 1.2+");
    EXPECT_STREQ(props.about, "Soft Distortion module V1.2\n");
    EXPECT_EQ(props.sdkVersion, 2230);

    // A refused index still gets sdkVersion filled in, while the three text pointers stay null; a
    // caller must go by the return value and not by whether the struct was touched.
    ModuleProperties other{};
    std::memset(&other, 0, sizeof other);
    EXPECT_EQ(library->getModuleProperties()(1, &other), 0);
    EXPECT_EQ(other.sdkVersion, 2230);
    EXPECT_EQ(other.identifier, nullptr);
    EXPECT_EQ(other.name, nullptr);
    EXPECT_EQ(other.about, nullptr);

    EXPECT_EQ(library->makeModule()(0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(library->makeModule()(1, 1, nullptr, nullptr), nullptr);
}

TEST_F(DistortionTest, RecordHoldsItsFieldsAndDoesNothingBeforeOpen) {
    int handle = 0;
    HostOptions options;
    options.hostHandle = &handle;
    ModuleFrameHost host(*library, options);
    ModuleRecord* record = host.record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x108B1000);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->hostHandle, &handle);
    EXPECT_NE(record->instance, nullptr);
    EXPECT_EQ(record->reserved16, 0);
    for (int32_t word : record->reserved32) EXPECT_EQ(word, 0);
    ASSERT_NE(record->process, nullptr);
    ASSERT_NE(record->event, nullptr);
    record->process(record->instance, 0, 64);  // nothing installed yet: must not touch a block
    EXPECT_TRUE(host.calls().empty());

    // Raw numbers go straight to the record's dispatch because host.dispatch takes a
    // DispatchOpcode. Each of these must come back as 0 even though the module has not been
    // opened.
    for (int32_t opcode : {14, 100, -1, 4, 5, 7}) {
        EXPECT_EQ(record->dispatch(record, opcode, 0, 0, nullptr, 0.0f), 0) << opcode;
    }
}

TEST_F(DistortionTest, ListsItsFourPins) {
    ModuleFrameHost host(*library, {});
    struct Expected {
        const char* name;
        PinDirection direction;
        const char* defaultValue;
    };
    // The position in this table is the pin index passed to GetPinProperties. The default text "5"
    // for Shape and Limit arrives in the blocks as 0.5, as RunsWithoutAHostCallback shows.
    const Expected expected[] = {{"Signal In", PinDirection::In, "0"},
                                 {"Shape", PinDirection::In, "5"},
                                 {"Limit", PinDirection::In, "5"},
                                 {"Signal Out", PinDirection::Out, "0"}};
    for (int32_t i = 0; i < 4; ++i) {
        PinProperties props{};
        ASSERT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, i, 0, &props), 1);
        EXPECT_STREQ(props.name, expected[i].name);
        EXPECT_EQ(props.direction, static_cast<int32_t>(expected[i].direction));
        EXPECT_EQ(props.datatype, static_cast<int32_t>(PinDatatype::Audio));
        EXPECT_STREQ(props.defaultValue, expected[i].defaultValue);
        EXPECT_EQ(props.metadata, nullptr);
        EXPECT_EQ(props.flags, 0);
        EXPECT_NE(props.variable, nullptr);
    }
    // Index 4 is the first past the last pin. The struct is filled with a nonzero pattern so that
    // even a field set to zero would show up in the comparison: a refused query must write
    // nothing, unlike the library's own property query, which still fills sdkVersion.
    PinProperties untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    PinProperties past = untouched;
    EXPECT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, 4, 0, &past), 0);
    EXPECT_EQ(std::memcmp(&past, &untouched, sizeof past), 0);
}

TEST_F(DistortionTest, ProcessDescriptorQueryIsSharedByTheLibrary) {
    auto first = openHost();
    auto second = openHost();
    const intptr_t a = first->dispatch(DispatchOpcode::GetProcessDescriptor);
    auto* query = reinterpret_cast<ProcessDescriptorQuery*>(a);
    ASSERT_NE(query, nullptr);
    // The descriptor pointer must be read before the second module is queried: both modules answer
    // with the same query struct, and the second call makes it point to the second module's
    // descriptor. The descriptors themselves stay separate, each holding its own module's process
    // function.
    ProcessDescriptor* firstDescriptor = query->descriptor;
    EXPECT_EQ(firstDescriptor->function, first->record()->process);

    const intptr_t b = second->dispatch(DispatchOpcode::GetProcessDescriptor);
    EXPECT_EQ(a, b);
    EXPECT_EQ(query->one, 1);
    EXPECT_EQ(query->descriptorSize, static_cast<int32_t>(sizeof(ProcessDescriptor)));
    EXPECT_EQ(query->zero, 0);
    EXPECT_NE(query->descriptor, firstDescriptor);
    EXPECT_EQ(query->descriptor->function, second->record()->process);
    for (int32_t word : query->descriptor->words) EXPECT_EQ(word, 0);
}

TEST_F(DistortionTest, RunsWithoutAHostCallback) {
    HostOptions options;
    options.withCallback = false;
    ModuleFrameHost host(*library, options);
    host.open();  // the host still writes the pin variables
    EXPECT_TRUE(host.calls().empty());
    host.block(SignalIn)[0] = 2.0f;
    host.process(0, 1);
    EXPECT_EQ(host.block(SignalOut)[0], 0.5f);  // defaults: shape 0.5 · 2 → +limit
    EXPECT_EQ(host.close(), 1);
}

TEST_F(DistortionTest, OpenAndPinEventsMakeTheExactCallbackSequence) {
    HostOptions options;
    // With honourSleep off the host goes on calling process after a Sleep, which lets the test see
    // that the module repeats the request in later blocks.
    options.honourSleep = false;
    auto host = openHost(options);
    EXPECT_EQ(opcodesOf(host->calls()),
              (std::vector<int32_t>{wireCode(HostOpcode::ProcessFunctionChanged),
                                    wireCode(HostOpcode::GetPinCount)}));

    // All inputs Static: the output is sent Static, the settling function installed.
    host->clearCalls();
    // The clock value reappears in the pointer argument of SendPinStatus, so the module has to ask
    // for the sample clock before it sends the status. One Static event is enough to settle the
    // module here, since no input has been reported as Streaming.
    host->setClock(777);
    host->sendStatus(Shape, PinStatus::Static);
    ASSERT_EQ(opcodesOf(host->calls()),
              (std::vector<int32_t>{wireCode(HostOpcode::GetSampleClock),
                                    wireCode(HostOpcode::SendPinStatus),
                                    wireCode(HostOpcode::ProcessFunctionChanged)}));
    const HostCall& status = host->calls()[1];
    EXPECT_EQ(status.index, SignalOut);
    EXPECT_EQ(status.value, static_cast<int32_t>(PinStatus::Static));
    EXPECT_EQ(status.pointer, 777);

    // With block size 1024 and blocks of 256, the fourth block and every later one sleep.
    host->clearCalls();
    // The first three blocks use up 768 of the 1024 samples and stay silent; the fourth brings the
    // total to 1024 and asks for Sleep. Clearing the log in each round makes back() the last call
    // of this block alone.
    for (int block = 1; block <= 6; ++block) {
        host->process(0, 256);
        const bool slept =
            !host->calls().empty() && host->calls().back().opcode == wireCode(HostOpcode::Sleep);
        EXPECT_EQ(slept, block >= 4) << "block " << block;
        host->clearCalls();
    }

    // A Changed event restarts the countdown and is reported as Changed.
    host->sendStatus(Limit, PinStatus::Changed);
    ASSERT_EQ(opcodesOf(host->calls()),
              (std::vector<int32_t>{wireCode(HostOpcode::GetSampleClock),
                                    wireCode(HostOpcode::SendPinStatus)}));
    EXPECT_EQ(host->calls()[1].value, static_cast<int32_t>(PinStatus::Changed));
    host->clearCalls();
    for (int block = 0; block < 3; ++block) host->process(0, 256);
    EXPECT_TRUE(host->calls().empty());
    host->process(0, 256);
    EXPECT_EQ(opcodesOf(host->calls()), (std::vector<int32_t>{wireCode(HostOpcode::Sleep)}));

    // Streaming brings back the normal function, and no more Sleep.
    host->clearCalls();
    host->sendStatus(SignalIn, PinStatus::Streaming);
    ASSERT_EQ(opcodesOf(host->calls()),
              (std::vector<int32_t>{wireCode(HostOpcode::GetSampleClock),
                                    wireCode(HostOpcode::SendPinStatus),
                                    wireCode(HostOpcode::ProcessFunctionChanged)}));
    EXPECT_EQ(host->calls()[1].value, static_cast<int32_t>(PinStatus::Streaming));
    host->clearCalls();
    for (int block = 0; block < 8; ++block) host->process(0, 256);
    EXPECT_TRUE(host->calls().empty());
}

// A settled module goes on sleeping for as long as the host calls it: past 2^31 samples, and
// from a block size at either end of its range (the countdown starts there).
TEST_F(DistortionTest, SettledModuleSleepsOnEveryLaterCall) {
    struct Case {
        int32_t blockSize;
        int64_t samples;  // before the calls that must all sleep
    };
    // The first case runs 32769 chunks of 65536 samples, more than a 32-bit count can go down
    // without wrapping. The second starts two steps or fewer from the lowest int32_t, where
    // subtracting a single chunk would already wrap to a large positive count. The third has
    // nothing to count and must sleep at once.
    const Case cases[] = {
        {1024, (int64_t{1} << 31) + 4096},
        {std::numeric_limits<int32_t>::min() + 1, 0},
        {0, 0},
    };
    constexpr int32_t chunk = 1 << 16;
    for (const Case& c : cases) {
        HostOptions options;
        options.blockSize = chunk;
        options.honourSleep = false;
        auto host = openHost(options);
        // The block size is sent to the module directly, so the host's own blocks keep room for a
        // full chunk whatever value is under test. It has to come before the Static event, which
        // starts the countdown from it.
        host->dispatch(DispatchOpcode::SetBlockSize, 0, c.blockSize);
        host->sendStatus(SignalIn, PinStatus::Static);
        for (int64_t done = 0; done < c.samples; done += chunk) host->process(0, chunk);
        // A call for a single sample and one for none must ask for Sleep too, and the last full
        // chunk shows that the empty call did not restart the countdown.
        for (int32_t count : {chunk, 1, 0, chunk}) {
            host->clearCalls();
            host->process(0, count);
            EXPECT_EQ(opcodesOf(host->calls()), (std::vector<int32_t>{wireCode(HostOpcode::Sleep)}))
                << "block size " << c.blockSize << ", count " << count;
        }
    }
}

TEST_F(DistortionTest, SleepingModuleIsNotCalledUntilItsNextEvent) {
    auto host = openHost();
    host->sendStatus(SignalIn, PinStatus::Static);
    // One block of 1024 samples uses up the whole countdown. The next process call leaves the log
    // empty because the host, honouring Sleep here, no longer calls the module.
    host->process(0, 1024);
    EXPECT_TRUE(host->asleep());
    host->clearCalls();
    host->process(0, 1024);
    EXPECT_TRUE(host->calls().empty());
    host->sendStatus(SignalIn, PinStatus::Streaming);
    EXPECT_FALSE(host->asleep());
}

TEST_F(DistortionTest, CurveHitsItsExactPoints) {
    auto host = openHost();
    struct Case {
        float in, shape, limit, expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Exact comparison works because these cases need no interpolation: they fall on a table
    // point, lie at or beyond the ends, or have a zero limit. For 0.5 · 1 the position is (0.5 +
    // 1) · 512 = 768 with fraction 0.
    const Case cases[] = {
        {0.0f, 0.5f, 0.7f, 0.0f},    // silence
        {0.3f, 0.0f, 0.7f, 0.0f},    // no drive
        {0.3f, 0.5f, 0.0f, 0.0f},    // no limit
        {1.0f, 1.0f, 0.7f, 0.7f},    // shape · in = 1
        {-1.0f, 1.0f, 0.7f, -0.7f},  // shape · in = −1
        {2.5f, 1.0f, 0.7f, 0.7f},    // beyond the curve
        {1e30f, 1e5f, 0.7f, 0.7f},   // far beyond: no overflowing conversion
        {-1e30f, 1e5f, 0.7f, -0.7f},
        {inf, 0.5f, 0.7f, 0.7f},
        {-inf, 0.5f, 0.7f, -0.7f},
        {0.5f, 1.0f, 1.0f, static_cast<float>(std::tanh(5.0))},  // table entry 768
        {0.5f, -1.0f, 1.0f, -static_cast<float>(std::tanh(5.0))},
        {0.5f, 1.0f, -1.0f, -static_cast<float>(std::tanh(5.0))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shapeOne(*host, c.in, c.shape, c.limit), c.expected)
            << "in " << c.in << " shape " << c.shape << " limit " << c.limit;
    }
}

TEST_F(DistortionTest, NotANumberGivesSilence) {
    auto host = openHost();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(shapeOne(*host, nan, 0.5f, 0.7f), 0.0f);
    EXPECT_EQ(shapeOne(*host, 0.2f, nan, 0.7f), 0.0f);
    // Infinity times zero is NaN, so silence is due here although neither input is NaN itself.
    EXPECT_EQ(shapeOne(*host, std::numeric_limits<float>::infinity(), 0.0f, 0.7f), 0.0f);
}

TEST_F(DistortionTest, FollowsTheHyperbolicTangentElsewhere) {
    auto host = openHost();
    // The expected number is the interpolated one. 0.5 · tanh(0.5) is about 0.23106, but the
    // position is 1.05 · 512 = 537.6, between two points, and the straight line there lies about
    // 1.7e-5 lower, near 0.23104. The tolerance is tight enough to tell the two apart.
    EXPECT_NEAR(shapeOne(*host, 0.1f, 0.5f, 0.5f), 0.23104f, 1e-5f);
    EXPECT_NEAR(shapeOne(*host, -0.1f, 0.5f, 0.5f), -0.23104f, 1e-5f);
    for (float shape : {0.25f, 0.5f, 1.0f, -0.8f}) {
        for (float limit : {0.5f, 1.0f, -0.3f}) {
            for (int k = -120; k <= 120; ++k) {
                const float in = k / 100.0f;
                const double expected = limit * std::tanh(10.0 * shape * in);
                // Interpolation alone may be off by about 3.7e-5 of the limit; the rest of the
                // tolerance is room for roundings.
                EXPECT_NEAR(shapeOne(*host, in, shape, limit), expected, 5e-5 * std::fabs(limit))
                    << "in " << in << " shape " << shape << " limit " << limit;
            }
        }
    }
}

// The block's arithmetic as the test understands it, every rounding toward zero: index and
// fraction from (shape · in + 1) · 512, the index limited to the table, NaN read as silence.
class CurveModel {
public:
    // The 1025 entries cover −1 to 1 in steps of 1/512, which float adds without error, so entry k
    // belongs to (k − 512) / 512. The extra entry lets index 1023 read its upper neighbour.
    // Construct the model under rounding to nearest, since the conversion to float depends on the
    // mode.
    CurveModel() : curve_(1025) {
        float u = -1.0f;
        for (float& entry : curve_) {
            entry = static_cast<float>(std::tanh(10.0 * u));
            u += 0.001953125f;
        }
    }

    float operator()(float in, float shape, float limit) const {
        std::fesetround(FE_TOWARDZERO);
        // The product of two floats is exact in double, and so is scaling by 512; what the
        // rounding mode affects is adding 1 and the conversion to float.
        const float x = static_cast<float>((static_cast<double>(shape) * in + 1.0) * 512.0);
        float out = 0.0f;
        if (!std::isnan(x)) {
            const double whole = std::trunc(static_cast<double>(x));
            // Infinity minus infinity would be NaN, hence the fixed fraction of 0.
            const float f = std::isinf(x) ? 0.0f : static_cast<float>(x - whole);
            // The range is checked before the conversion, since converting a double that does not
            // fit in int is undefined. Beyond the ends the fraction no longer matters: the outer
            // two entries on each side both round to −1 or both to 1, so the result is the limit
            // with its sign.
            const int n = whole >= 1023.0 ? 1023 : whole < 0.0 ? 0 : static_cast<int>(whole);
            const double low = curve_[n], high = curve_[n + 1];
            out = static_cast<float>((low + (high - low) * f) * limit);
        }
        // Leaves rounding to nearest, not the mode found on entry. The comparison with nearest()
        // after a call relies on this.
        std::fesetround(FE_TONEAREST);
        return out;
    }

    // The same with rounding to nearest, to show that the rounding mode matters at all.
    float nearest(float in, float shape, float limit) const {
        // No limiting and no NaN check here: x must lie from 0 to below 1024, or the table is read
        // out of bounds.
        const float x = static_cast<float>((static_cast<double>(shape) * in + 1.0) * 512.0);
        const int n = static_cast<int>(x);
        const double low = curve_[n], high = curve_[n + 1];
        return static_cast<float>((low + (high - low) * (x - n)) * limit);
    }

private:
    std::vector<float> curve_;
};

TEST_F(DistortionTest, EveryBlockRoundsTowardZeroWhateverTheCallersMode) {
    HostOptions options;
    options.blockSize = 1024;
    auto host = openHost(options);
    const CurveModel model;
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> signal(-1.5f, 1.5f);
    std::uniform_real_distribution<float> control(-1.2f, 1.2f);
    for (int i = 0; i < 1024; ++i) {
        // The 28 special positions go through the seven values four times. Shape and Limit stay
        // ordinary, so no output can exceed 1.2 in magnitude.
        host->block(SignalIn)[i] = i % 37 == 0 ? SpecialInputs[(i / 37) % 7] : signal(generator);
        host->block(Shape)[i] = control(generator);
        host->block(Limit)[i] = control(generator);
    }

    int differFromNearest = 0;
    // Offsets and counts that leave groups of four and a remainder.
    const int32_t stretches[][2] = {{0, 1024}, {3, 1021}, {1, 6}, {5, 3}, {1020, 4}};
    // FE_TOWARDZERO is left out because a module that never set its own mode would pass under it.
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD}) {
        for (const auto& stretch : stretches) {
            // −7 lies outside the possible outputs, so a sample that still holds it was not
            // written.
            std::fill(host->block(SignalOut), host->block(SignalOut) + 1024, -7.0f);
            std::fesetround(mode);
            host->process(stretch[0], stretch[1]);
            // A non-fatal check, so the line that restores rounding to nearest is reached even
            // when it fails; the model and the comparisons below need that mode.
            EXPECT_EQ(std::fegetround(), mode);
            std::fesetround(FE_TONEAREST);
            for (int i = 0; i < 1024; ++i) {
                const float out = host->block(SignalOut)[i];
                if (i < stretch[0] || i >= stretch[0] + stretch[1]) {
                    ASSERT_EQ(out, -7.0f) << "written outside the stretch at " << i;
                    continue;
                }
                const float in = host->block(SignalIn)[i], sh = host->block(Shape)[i],
                            lim = host->block(Limit)[i];
                ASSERT_EQ(out, model(in, sh, lim)) << "sample " << i << " in " << in;
                const float x = static_cast<float>((static_cast<double>(sh) * in + 1.0) * 512.0);
                // Keeps nearest() inside its table: the index is then from 1 to 1022. NaN fails
                // both comparisons and is skipped as well.
                if (x >= 1.0f && x < 1023.0f && out != model.nearest(in, sh, lim)) {
                    ++differFromNearest;
                }
            }
        }
    }
    EXPECT_GT(differFromNearest, 0) << "the block did not round toward zero";

    // A call for no samples must also hand back the caller's mode.
    std::fesetround(FE_UPWARD);
    host->process(0, 0);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
}

}  // namespace

}  // namespace audio_modules

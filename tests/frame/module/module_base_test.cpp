// ModuleBase with a small module of the test's own, hosted by the host core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HostCalls.h"
#include "ModuleBase.h"
#include "ModuleFrameHost.h"

namespace audio_modules {

namespace {

// The codes are held as plain integers because Entry stores the raw code, which lets a test list a
// bare number such as 9 beside the named datatypes.
constexpr int32_t Audio = static_cast<int32_t>(PinDatatype::Audio);
constexpr int32_t Enumeration = static_cast<int32_t>(PinDatatype::Enumeration);

// One row of TestModule's pin list. With withVariable false the module reports a null variable, so
// the pin has to live on its own storage or end up with a null value, depending on its datatype.
struct Entry {
    int32_t datatype;
    int32_t flags;
    bool withVariable;
};

// Closing destroys the module, so what happened to it can only be counted outside it. Neither
// counter is ever reset; a test compares against a value taken just before the close.
int destroyedModules = 0;
int closedModules = 0;

// Does nothing; it only has to have an address different from ModuleBase::processNothing, so that
// installing it counts as a change.
void MODULE_CALL otherProcess(void*, int32_t, int32_t) {}

// A process function is a plain function pointer and can capture nothing, so the stretches land in
// a global. A test clears it before running. Each pair is start and count, not start and end.
std::vector<std::pair<int32_t, int32_t>> stretchesSeen;
void MODULE_CALL noteStretch(void*, int32_t start, int32_t count) {
    stretchesSeen.push_back({start, count});
}

// Serves its pins from a list each test chooses and notes what ModuleBase reports back. Instances
// are made with new and are destroyed by the Close opcode, so a pointer to one must not be used
// after its close.
class TestModule final : public ModuleBase {
public:
    // Members are initialised in the order they are declared, so entries_ has to stay declared
    // before variables_, whose size is read from it. Neither vector changes size later, which
    // keeps the slot addresses handed out as pin variables valid.
    TestModule(HostCallback callback, void* hostHandle, std::vector<Entry> entries)
        : ModuleBase(callback, hostHandle, 0x7E57),
          entries_(std::move(entries)),
          variables_(entries_.size(), nullptr) {}
    ~TestModule() override { ++destroyedModules; }

    // The index is a position in the list, which differs from the pin number once an entry is not
    // counted. False marks the end of the list. Direction, default and metadata are left as the
    // caller had them.
    bool getPinProperties(int32_t index, PinProperties& properties) override {
        if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return false;
        const Entry& entry = entries_[index];
        properties.variable = entry.withVariable ? &variables_[index] : nullptr;
        properties.datatype = entry.datatype;
        properties.flags = entry.flags;
        properties.name = "pin";
        return true;
    }
    // Copies the status at the moment of the call, since ModuleBase turns Changed back into Static
    // afterwards and the pin itself would no longer show it.
    void onPinStatus(Pin& pin) override { seen.push_back({pin.index, pin.status}); }
    void close() override { ++closedModules; }

    // For an index the host does not hold, pin() answers null and that null goes on to
    // sendPinStatus; a test below relies on nothing being sent then.
    void send(int32_t index, PinStatus status) { sendPinStatus(pin(index), status); }
    void install(ProcessFunction function) { setProcessFunction(function); }
    // Answers the address of the slot, which is what Pin::value is compared with, not the pointer
    // stored in it.
    void* variable(int32_t position) { return &variables_[position]; }

    struct Seen {
        int32_t index;
        PinStatus status;
    };
    std::vector<Seen> seen;

private:
    std::vector<Entry> entries_;
    std::vector<void*> variables_;
};

// A TestModule inside an opened host. With hostPins left at -1 the host takes its pin count from
// the entries; a smaller or larger number makes the two sides disagree on purpose.
struct Hosted {
    explicit Hosted(std::vector<Entry> entries, int32_t hostPins = -1) {
        HostOptions options;
        options.hostPinCount = hostPins;
        // The maker captures the constructor's parameter by reference, so it may only run while
        // the host is being constructed. It keeps the typed pointer in passing, because the host
        // itself is given nothing but the record.
        host = std::make_unique<ModuleFrameHost>(
            [&](HostCallback callback, void* handle) {
                module = new TestModule(callback, handle, entries);
                return module->record();
            },
            options);
        host->open();
    }
    TestModule* module = nullptr;
    std::unique_ptr<ModuleFrameHost> host;
};

const std::vector<Entry> FourAudio = {
    {Audio, 0, true}, {Audio, 0, true}, {Audio, 0, true}, {Audio, 0, true}};

TEST(ModuleBase, NumbersTheHostsPinsFromTheList) {
    Hosted hosted(FourAudio, 4);
    // The host's pin count has to be the first thing asked, since the pins are numbered up to that
    // count and not up to the length of the list.
    ASSERT_FALSE(hosted.host->calls().empty());
    EXPECT_EQ(hosted.host->calls().front().opcode, wireCode(HostOpcode::GetPinCount));
    ASSERT_EQ(hosted.module->pinCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        Pin* pin = hosted.module->pin(i);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->index, i);
        EXPECT_EQ(pin->status, PinStatus::Static);
        EXPECT_EQ(pin->value, hosted.module->variable(i));
    }
    EXPECT_EQ(hosted.module->pin(4), nullptr);
}

// A host that keeps no record still answers every callback.
TEST(ModuleBase, AHostThatRecordsNoCallsStillAnswersThem) {
    HostOptions options;
    options.recordCalls = false;
    TestModule* module = nullptr;
    ModuleFrameHost host(
        [&](HostCallback callback, void* handle) {
            module = new TestModule(callback, handle, FourAudio);
            return module->record();
        },
        options);
    host.open();
    EXPECT_TRUE(host.calls().empty());
    ASSERT_EQ(module->pinCount(), 4);  // GetPinCount was answered
    // An audio pin's variable is a pointer the module reads samples through, so the slot is read
    // as a float* and must hold the address of the host's block for that pin.
    EXPECT_EQ(*static_cast<float**>(module->variable(0)), host.block(0));
}

// Six host pins against four entries: pins 4 and 5 are both built from entry 3. They point at
// their own storage, because sharing the entry's variable would let each copy overwrite the buffer
// address of the one before.
TEST(ModuleBase, RepeatsTheLastEntryWithItsOwnBuffers) {
    std::vector<Entry> entries = FourAudio;
    entries.back().flags = PinFlagRepeatLast;
    Hosted hosted(entries, 6);
    ASSERT_EQ(hosted.module->pinCount(), 6);
    std::vector<int32_t> asked;
    for (const HostCall& call : hosted.host->calls()) {
        if (call.opcode == wireCode(HostOpcode::GetPinBuffer)) asked.push_back(call.index);
    }
    // Only the copies ask for a buffer by callback; pins 0 to 3 have variables of their own and
    // cause no such call.
    EXPECT_EQ(asked, (std::vector<int32_t>{4, 5}));
    for (int32_t i = 4; i < 6; ++i) {
        Pin* copy = hosted.module->pin(i);
        EXPECT_EQ(copy->index, i);
        EXPECT_EQ(copy->datatype, Audio);
        EXPECT_EQ(copy->value, &copy->storage);
        EXPECT_EQ(copy->storage.address, hosted.host->block(i));
    }
}

TEST(ModuleBase, DoesNotRepeatWithoutTheFlag) {
    Hosted hosted(FourAudio, 6);
    // The count stays the host's six although only four pins are built, so a number below
    // pinCount() can still give a null pin.
    EXPECT_EQ(hosted.module->pinCount(), 6);
    for (const HostCall& call : hosted.host->calls())
        EXPECT_NE(call.opcode, wireCode(HostOpcode::GetPinBuffer));
    // Pins 4 and 5 are left as allocated: the module has no such pins, and events for them
    // are dropped.
    EXPECT_EQ(hosted.module->pin(4), nullptr);
    EXPECT_EQ(hosted.module->pin(5), nullptr);
    for (intptr_t pin : {4, 5}) {
        // The event is built by hand and passed straight to the record's event entry, so it is the
        // module's own check that is tested. The third field is the status and the last one the
        // pin.
        HostEvent event{0, 0, static_cast<int32_t>(PinStatus::Streaming), 0, pin};
        hosted.host->record()->event(hosted.host->record()->instance, &event);
    }
    EXPECT_TRUE(hosted.module->seen.empty());
}

TEST(ModuleBase, NotCountedEntriesTakeNoPinNumber) {
    struct Case {
        int32_t flags;
        int32_t pinsBuilt;
        int32_t positionOfPin2;
    };
    // Entry 1 carries the flags. Not counted, it is skipped: pins 0, 1 and 2 take entries 0, 2 and
    // 3, pin 3 stays null, so three are built and pin 2 uses variable 3. With PinFlagCounted as
    // well the entry counts again: four are built and pin 2 uses variable 2.
    const Case cases[] = {{PinFlagNotCounted, 3, 3}, {PinFlagNotCounted | PinFlagCounted, 4, 2}};
    for (const Case& c : cases) {
        std::vector<Entry> entries = FourAudio;
        entries[1].flags = c.flags;
        Hosted hosted(entries, 4);
        int32_t built = 0;
        for (int32_t i = 0; i < 4; ++i) built += hosted.module->pin(i) != nullptr;
        EXPECT_EQ(built, c.pinsBuilt);
        EXPECT_EQ(hosted.module->pin(2)->value, hosted.module->variable(c.positionOfPin2));
    }
}

constexpr int32_t code(PinDatatype datatype) { return static_cast<int32_t>(datatype); }

// Without a variable the datatype decides where a pin's value lives. Audio storage receives the
// host's block, the enumeration, byte and word types start from a zero word, and text, None7 and
// the bare code 9 get no value at all.
TEST(ModuleBase, PinsWithoutAVariableKeepTheirOwnStorage) {
    const std::vector<Entry> entries = {{Audio, 0, false},
                                        {Enumeration, 0, false},
                                        {code(PinDatatype::Byte), 0, false},
                                        {code(PinDatatype::Word6), 0, false},
                                        {code(PinDatatype::Word8), 0, false},
                                        {code(PinDatatype::Text), 0, false},
                                        {code(PinDatatype::None7), 0, false},
                                        {9, 0, false}};
    Hosted hosted(entries);
    TestModule& module = *hosted.module;
    EXPECT_EQ(module.pin(0)->storage.address, hosted.host->block(0));
    EXPECT_EQ(module.pin(0)->value, &module.pin(0)->storage);
    for (int32_t i : {1, 2, 3, 4}) {
        EXPECT_EQ(module.pin(i)->value, &module.pin(i)->storage) << i;
        EXPECT_EQ(module.pin(i)->storage.word, 0) << i;
    }
    // Code using such a pin has to check value for null before reading through it.
    for (int32_t i : {5, 6, 7}) EXPECT_EQ(module.pin(i)->value, nullptr) << i;
}

TEST(ModuleBase, TheHostKnowsAudioChoiceAndTextPinsByTheirCodes) {
    const std::vector<Entry> entries = {{Audio, 0, true},
                                        {Enumeration, 0, true},
                                        {code(PinDatatype::Text), 0, true},
                                        {code(PinDatatype::Byte), 0, true},
                                        {code(PinDatatype::Word6), 0, true}};
    Hosted hosted(entries);
    const PinKind expected[] = {PinKind::Audio, PinKind::Choice, PinKind::Text, PinKind::Other,
                                PinKind::Other};
    // Stops the test on a wrong size, as the loop below indexes the host's pins by the length of
    // the expected list.
    ASSERT_EQ(hosted.host->pins().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(hosted.host->pins()[i].kind, expected[i]) << i;
    }
}

// Changed is a single notice: the module sees it once and the pin then reads Static. Streaming is
// a lasting state and stays on the pin.
TEST(ModuleBase, ChangedRevertsToStaticAfterTheModuleSawIt) {
    Hosted hosted(FourAudio);
    hosted.host->sendStatus(2, PinStatus::Changed);
    ASSERT_EQ(hosted.module->seen.size(), 1u);
    EXPECT_EQ(hosted.module->seen[0].index, 2);
    EXPECT_EQ(hosted.module->seen[0].status, PinStatus::Changed);
    EXPECT_EQ(hosted.module->pin(2)->status, PinStatus::Static);

    hosted.host->sendStatus(1, PinStatus::Streaming);
    EXPECT_EQ(hosted.module->seen.back().status, PinStatus::Streaming);
    EXPECT_EQ(hosted.module->pin(1)->status, PinStatus::Streaming);
}

TEST(ModuleBase, EventsForPinsTheHostDoesNotHoldAreDropped) {
    Hosted hosted(FourAudio, 2);  // fewer host pins than listed entries
    EXPECT_EQ(hosted.module->pinCount(), 2);
    // 2 is the first number past the host's pins, 3 is still in the module's list, 100 is beyond
    // both and -1 tests the lower bound.
    for (intptr_t pin : {2, 3, 100, -1}) {
        HostEvent event{0, 0, static_cast<int32_t>(PinStatus::Streaming), 0, pin};
        hosted.host->record()->event(hosted.host->record()->instance, &event);
    }
    EXPECT_TRUE(hosted.module->seen.empty());
    EXPECT_EQ(hosted.module->pinStatus(3), PinStatus::Static);

    // Opening has already recorded calls, so without clearing them the check for an empty list
    // would fail whatever send does.
    hosted.host->clearCalls();
    hosted.module->send(3, PinStatus::Streaming);  // a missing pin gets no status
    EXPECT_TRUE(hosted.host->calls().empty());
    // The same send on a pin the host holds does reach it, which shows that the silence above
    // comes from the missing pin.
    hosted.module->send(1, PinStatus::Streaming);
    EXPECT_EQ(opcodesOf(hosted.host->calls()).back(), wireCode(HostOpcode::SendPinStatus));
}

// An output fed by pins first to last reports the largest of their statuses; a pin the host
// does not hold counts as Static, and statuses below Static pass through as they are.
TEST(ModuleBase, LargestStatusOfARangeOfPins) {
    // Values below Static, ordered -5, -3, Static. They show that the search starts from the first
    // pin's status: started from Static, the first case would answer Static instead of -3.
    const PinStatus Below = static_cast<PinStatus>(-3);
    const PinStatus Lower = static_cast<PinStatus>(-5);
    struct Case {
        std::vector<PinStatus> statuses;  // sent to pins 0, 1, ...
        int32_t first, last;
        PinStatus largest;
    };
    const Case cases[] = {
        {{Lower, Below, Lower}, 0, 2, Below},
        {{PinStatus::Static, PinStatus::Streaming, Below}, 0, 2, PinStatus::Streaming},
        {{PinStatus::Streaming, Below, Lower}, 1, 2, Below},
        {{Below, Below}, 0, 1, Below},
        {{Below, Below, Below}, 0, 3, PinStatus::Static},  // pin 3 is not the host's
        {{Lower}, 0, 0, Lower},
    };
    for (const Case& c : cases) {
        // A new module for each case, so that no status carries over. Three host pins leave pin 3
        // missing, and in the range 0 to 3 its Static outranks the -3 of the others.
        Hosted hosted(FourAudio, 3);
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            hosted.host->sendStatus(static_cast<int32_t>(i), c.statuses[i]);
        }
        EXPECT_EQ(hosted.module->largestStatus(c.first, c.last), c.largest)
            << c.first << " to " << c.last;
    }
}

// A module that declares its pins once, as the project's modules do.
class DeclaringModule final : public ModuleBase {
public:
    // declarePins is called in the body, when pinList_ is already initialised; while the base
    // constructor runs the list does not exist yet.
    DeclaringModule(HostCallback callback, void* hostHandle)
        : ModuleBase(callback, hostHandle, 0x7E58) {
        declarePins(pinList_);
    }

    float* signal_ = nullptr;
    const char* file_ = nullptr;
    int16_t mode_ = 0;
    float* copies_ = nullptr;
    // Between them the rows give and omit each of default, metadata and flags, so every optional
    // field is seen both written and skipped. The list holds addresses of this object's own
    // members, so a copied module's list would still point into the original.
    const PinDeclaration pinList_[4] = {
        {&signal_, PinDirection::In, PinDatatype::Audio, "Signal", "5"},
        {&file_, PinDirection::In, PinDatatype::Text, "File", nullptr, "wav", PinFlagFileName},
        {&mode_, PinDirection::In, PinDatatype::Enumeration, "Mode", "1", "Off,On"},
        {&copies_, PinDirection::Out, PinDatatype::Audio, "Out", nullptr, nullptr,
         PinFlagRepeatLast},
    };
};

// The host reads each declaration: the fields the pin has are written, every other field
// keeps what the caller left, and past the list nothing is written.
TEST(ModuleBase, DeclaredPinsFillTheHostsRecords) {
    // Two pins more than the list has, for the repeated last entry that is checked after opening.
    HostOptions options;
    options.hostPinCount = 6;
    DeclaringModule* module = nullptr;
    ModuleFrameHost host(
        [&](HostCallback callback, void* handle) {
            module = new DeclaringModule(callback, handle);
            return module->record();
        },
        options);
    const char* const left = "left";
    constexpr int32_t LeftFlags = 0x5A5A;
    struct Expected {
        void* variable;
        PinDirection direction;
        PinDatatype datatype;
        const char* name;
        const char* defaultValue;
        const char* metadata;
        int32_t flags;
    };
    const Expected expected[] = {
        {&module->signal_, PinDirection::In, PinDatatype::Audio, "Signal", "5", left, LeftFlags},
        {&module->file_, PinDirection::In, PinDatatype::Text, "File", left, "wav", PinFlagFileName},
        {&module->mode_, PinDirection::In, PinDatatype::Enumeration, "Mode", "1", "Off,On",
         LeftFlags},
        {&module->copies_, PinDirection::Out, PinDatatype::Audio, "Out", left, left,
         PinFlagRepeatLast},
    };
    PinProperties asked;
    std::memset(&asked, 0xA5, sizeof asked);
    // The string fields need a readable text in place of the fill bytes, because EXPECT_STREQ
    // follows the pointers when a field was left alone.
    asked.defaultValue = left;
    asked.metadata = left;
    asked.flags = LeftFlags;
    const PinProperties before = asked;
    for (int32_t i = 0; i < 4; ++i) {
        const Expected& e = expected[i];
        // Each query starts from the untouched record, so a field written for one pin cannot pass
        // as written for the next.
        PinProperties props = before;
        ASSERT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, i, 0, &props), 1) << i;
        EXPECT_EQ(props.variable, e.variable) << i;
        EXPECT_EQ(props.direction, static_cast<int32_t>(e.direction)) << i;
        EXPECT_EQ(props.datatype, static_cast<int32_t>(e.datatype)) << i;
        EXPECT_STREQ(props.name, e.name) << i;
        EXPECT_STREQ(props.defaultValue, e.defaultValue) << i;
        EXPECT_STREQ(props.metadata, e.metadata) << i;
        EXPECT_EQ(props.flags, e.flags) << i;
        EXPECT_EQ(props.reserved28, before.reserved28) << i;
    }
    for (int32_t past : {4, -1}) {
        PinProperties props = before;
        // Both ends of the list are asked; the answer 0 has to come with a record that is
        // unchanged byte for byte.
        EXPECT_EQ(host.dispatch(DispatchOpcode::GetPinProperties, past, 0, &props), 0);
        EXPECT_EQ(std::memcmp(&props, &before, sizeof props), 0) << past;
    }

    // Open builds the pins from the same declarations, the last one repeated.
    host.open();
    ASSERT_EQ(module->pinCount(), 6);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(module->pin(i)->value, expected[i].variable) << i;
    for (int32_t i : {4, 5}) EXPECT_EQ(module->pin(i)->storage.address, host.block(i)) << i;
    // The member itself now holds the block's address, so a declaring module can read its signal
    // without going through pin().
    EXPECT_EQ(module->signal_, host.block(0));
}

// A callback of the test's own, to see the record at the moment the host is told.
ModuleRecord* watchedRecord = nullptr;
// Holds the process entry as it stood at each notice. A notice sent before the record was updated
// would show the old function here.
std::vector<ProcessFunction> processAtNotice;

// Looks at watchedRecord only for this one opcode, as other callbacks may come before a test has
// set it. Everything is answered with 0.
intptr_t MODULE_CALL watchingCallback(void*, int32_t opcode, int32_t, int32_t, void*, float) {
    if (opcode == wireCode(HostOpcode::ProcessFunctionChanged))
        processAtNotice.push_back(watchedRecord->process);
    return 0;
}

TEST(ModuleBase, InstallingAFunctionTellsTheHostOnlyOnChange) {
    auto* module = new TestModule(watchingCallback, nullptr, FourAudio);
    watchedRecord = module->record();
    processAtNotice.clear();
    // Installing processNothing on a new module is no change, since that is the function it starts
    // with.
    module->install(ModuleBase::processNothing);
    EXPECT_TRUE(processAtNotice.empty());
    module->install(otherProcess);
    ASSERT_EQ(processAtNotice.size(), 1u);
    EXPECT_EQ(processAtNotice[0], otherProcess);
    module->install(otherProcess);
    EXPECT_EQ(processAtNotice.size(), 1u);
    // Opcode 1 closes and destroys the module, which no host owns here; nothing may use the
    // pointer after this line.
    EXPECT_EQ(module->record()->dispatch(module->record(), 1, 0, 0, nullptr, 0.0f), 1);
}

TEST(ModuleBase, KeepsRateAndBlockSizeAndClosesWithOne) {
    auto* module = new TestModule(nullptr, nullptr, FourAudio);
    ModuleRecord* record = module->record();
    EXPECT_EQ(module->sampleRate(), 44100.0f);
    EXPECT_EQ(module->blockSize(), 1024);
    // Opcode 2 takes the rate from the float argument, and opcode 3 takes the block size from the
    // fourth argument, where 0 is stored as it is.
    record->dispatch(record, 2, 0, 0, nullptr, 48123.457f);
    record->dispatch(record, 3, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(module->sampleRate(), 48123.457f);
    EXPECT_EQ(module->blockSize(), 0);
    record->dispatch(record, 3, 0, 77, nullptr, 0.0f);
    EXPECT_EQ(module->blockSize(), 77);
    record->dispatch(record, 0, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(module->pinCount(), 0);  // no callback: no pins

    // Earlier tests have closed modules too, so the counts are taken right before this close and
    // only the difference of one is checked.
    const int closedBefore = closedModules;
    const int destroyedBefore = destroyedModules;
    // The record goes away with the module; afterwards only the returned 1 and the global counters
    // may be read.
    EXPECT_EQ(record->dispatch(record, 1, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(closedModules, closedBefore + 1);
    EXPECT_EQ(destroyedModules, destroyedBefore + 1);
}

// The host takes a stretch's events in order of offset, clamped into the stretch, and splits
// the process calls there; the event at the end follows the last call.
TEST(ModuleBase, StretchEventsAreOrderedAndClampedIntoTheStretch) {
    Hosted hosted(FourAudio);
    hosted.module->install(noteStretch);
    stretchesSeen.clear();
    // Each event is offset, pin and status. In a run of 10 the offsets 7, 20, -4 and 3 become 7,
    // 10, 0 and 3, so the calls split at 3 and 7: 3 samples from 0, 4 from 3 and 3 from 7. The
    // events at 0 and 10 cause no empty call.
    hosted.host->run(10, {{7, 2, PinStatus::Changed},
                          {20, 3, PinStatus::Changed},
                          {-4, 0, PinStatus::Changed},
                          {3, 1, PinStatus::Changed}});
    const std::vector<std::pair<int32_t, int32_t>> stretches{{0, 3}, {3, 4}, {7, 3}};
    EXPECT_EQ(stretchesSeen, stretches);
    // The pins were numbered by their clamped offsets, so events delivered in the right order read
    // 0, 1, 2, 3.
    std::vector<int32_t> order;
    for (const TestModule::Seen& seen : hosted.module->seen) order.push_back(seen.index);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));
    // The clock moves by the length of the run, not by the offset 20 that lay beyond it.
    EXPECT_EQ(hosted.host->clock(), 10u);
}

}  // namespace

}  // namespace audio_modules

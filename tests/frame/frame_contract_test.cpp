// What both frames promise any host, through the three built libraries: a null pointer is
// never followed, and the host core refuses a record it could not call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CreateInstance.h"
#include "EventFrameHost.h"
#include "HostCalls.h"
#include "ModuleFrameHost.h"
#include "ProjectModule.h"

namespace audio_modules {

namespace {

// Every opcode but Open and Close, negative and unknown ones included.
std::vector<int32_t> opcodesTakingPointers() {
    std::vector<int32_t> opcodes{-1, 100};
    for (int32_t opcode = 2; opcode <= 20; ++opcode) opcodes.push_back(opcode);
    return opcodes;
}

TEST(NullPointer, ModuleFrameAnswersZeroForEveryOpcode) {
    for (const char* name : {"wave_player", "soft_distortion"}) {
        const auto library = openProjectModule(name);
        ASSERT_NE(library, nullptr);
        ModuleFrameHost host(*library, {});
        ASSERT_TRUE(host.created());
        host.open();
        ModuleRecord* record = host.record();
        for (int32_t opcode : opcodesTakingPointers()) {
            const intptr_t answer = record->dispatch(record, opcode, 0, 0, nullptr, 44100.0f);
            // The descriptor query hands out the library's record; it reads no pointer.
            if (opcode == wireCode(DispatchOpcode::GetProcessDescriptor)) continue;
            EXPECT_EQ(answer, 0) << name << ", opcode " << opcode;
        }
        record->event(record->instance, nullptr);
        host.process(0, 64);
        EXPECT_EQ(host.close(), 1) << name;
    }
}

TEST(NullPointer, EventFrameAnswersZeroForEveryOpcode) {
    const auto library = openProjectModule("band_equalizer");
    ASSERT_NE(library, nullptr);
    EventFrameHost host(*library, {});
    ASSERT_TRUE(host.created());
    host.open();
    EventModuleRecord* record = host.record();
    for (int32_t opcode : opcodesTakingPointers()) {
        EXPECT_EQ(record->dispatch(record, opcode, 0, 0, nullptr, 44100.0f), 0)
            << "opcode " << opcode;
    }
    host.process(0, 64);
    EXPECT_EQ(host.close(), 1);
}

// The host core closes an instance whose record it refuses when it still can, and names the
// entry; the test closes the one whose dispatch entry it took away itself.
TEST(NullEntry, HostCoreRefusesTheRecordAndNamesTheEntry) {
    const auto library = openProjectModule("soft_distortion");
    ASSERT_NE(library, nullptr);
    for (const char* entry : {"dispatch", "process", "event"}) {
        ModuleRecord* made = nullptr;
        DispatchFunction dispatch = nullptr;
        auto maker = [&](HostCallback callback, void* handle) {
            made = library->makeModule()(0, 1, callback, handle);
            dispatch = made->dispatch;
            if (std::string(entry) == "dispatch") made->dispatch = nullptr;
            if (std::string(entry) == "process") made->process = nullptr;
            if (std::string(entry) == "event") made->event = nullptr;
            return made;
        };
        try {
            ModuleFrameHost host(maker, {}, "broken.so");
            ADD_FAILURE() << "a record without its " << entry << " entry was hosted";
        } catch (const NullEntryError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("broken.so: the module record's ") +
                                                     entry +
                                                     " entry is null, so no host can call it");
        }
        if (std::string(entry) == "dispatch") {
            EXPECT_EQ(dispatch(made, wireCode(DispatchOpcode::Close), 0, 0, nullptr, 0), 1);
        }
    }
}

TEST(NullEntry, EventHostCoreRefusesTheRecordAndNamesTheEntry) {
    const auto library = openProjectModule("band_equalizer");
    ASSERT_NE(library, nullptr);
    auto main =
        reinterpret_cast<EventModuleRecord*(MODULE_CALL*)(HostCallback)>(library->symbol("main"));
    ASSERT_NE(main, nullptr);
    for (const char* entry : {"dispatch", "process"}) {
        EventModuleRecord* made = nullptr;
        EventDispatchFunction dispatch = nullptr;
        auto maker = [&](HostCallback callback) {
            made = main(callback);
            dispatch = made->dispatch;
            if (std::string(entry) == "dispatch") made->dispatch = nullptr;
            if (std::string(entry) == "process") made->process = nullptr;
            return made;
        };
        EXPECT_THROW(EventFrameHost(maker, {}, "broken.so"), NullEntryError) << entry;
        if (std::string(entry) == "dispatch") {
            EXPECT_EQ(dispatch(made, wireCode(EventOpcode::Close), 0, 0, nullptr, 0), 1);
        }
    }
}

// A module may install a null process function at run time; the host does not call it.
TEST(NullEntry, NullProcessFunctionInstalledLaterIsNotCalled) {
    const auto library = openProjectModule("soft_distortion");
    ASSERT_NE(library, nullptr);
    ModuleFrameHost host(*library, {});
    host.open();
    host.record()->process = nullptr;
    host.process(0, 64);
    EXPECT_EQ(host.clock(), 64u);
}

// What a caller leaves in a field the module does not write: the module frame's and the event
// frame's records, filled with one byte.
template <class Record>
Record filledRecord() {
    Record record;
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

// A pin field that is optional: written when the pin has a value for it, else left as the
// caller wrote it, so asked with a zeroed record and a filled one it reads the same or both
// what was left.
template <class Field>
void expectWrittenOnlyWhenGiven(Field zeroed, Field filled, Field left, const char* field,
                                int32_t position) {
    EXPECT_EQ(filled, zeroed != Field{} ? zeroed : left) << field << " of pin " << position;
}

// Asks for every pin's record twice, into a zeroed record and into a filled one, checks the
// fields both frames' records have and hands each pair to `checkRest`; answers the pin count.
template <class Record, class Opcode, class CheckRest>
int32_t checkPinRecords(ModuleInstance& host, Opcode opcode, CheckRest checkRest) {
    const Record left = filledRecord<Record>();
    int32_t position = 0;
    for (;; ++position) {
        Record zeroed{};
        Record filled = left;
        const intptr_t answer = host.dispatch(opcode, position, 0, &zeroed);
        EXPECT_EQ(host.dispatch(opcode, position, 0, &filled), answer);
        if (answer == 0) {
            EXPECT_EQ(std::memcmp(&filled, &left, sizeof filled), 0);
            return position;
        }
        EXPECT_NE(zeroed.variable, nullptr);
        EXPECT_NE(zeroed.name, nullptr);
        EXPECT_EQ(filled.variable, zeroed.variable);
        EXPECT_EQ(filled.direction, zeroed.direction);
        EXPECT_EQ(filled.datatype, zeroed.datatype);
        EXPECT_EQ(filled.name, zeroed.name);
        expectWrittenOnlyWhenGiven(zeroed.defaultValue, filled.defaultValue, left.defaultValue,
                                   "default", position);
        checkRest(zeroed, filled, left, position);
    }
}

// Every library writes each pin's record the same way: variable, direction, datatype and name
// always, the optional fields only when the pin has them, the record's last word never.
TEST(PinRecords, EveryLibraryWritesOnlyTheFieldsItsPinsHave) {
    for (const char* name : {"wave_player", "soft_distortion"}) {
        SCOPED_TRACE(name);
        const auto library = openProjectModule(name);
        ASSERT_NE(library, nullptr);
        ModuleFrameHost host(*library, {});
        const int32_t pins = checkPinRecords<PinProperties>(
            host, DispatchOpcode::GetPinProperties,
            [](const PinProperties& zeroed, const PinProperties& filled, const PinProperties& left,
               int32_t position) {
                expectWrittenOnlyWhenGiven(zeroed.metadata, filled.metadata, left.metadata,
                                           "metadata", position);
                expectWrittenOnlyWhenGiven(zeroed.flags, filled.flags, left.flags, "flags",
                                           position);
                EXPECT_EQ(filled.reserved28, left.reserved28);
            });
        EXPECT_GE(pins, 4);
    }

    const auto library = openProjectModule("band_equalizer");
    ASSERT_NE(library, nullptr);
    EventFrameHost host(*library, {});
    const int32_t pins = checkPinRecords<EventPinProperties>(
        host, EventOpcode::GetPinProperties,
        [](const EventPinProperties& zeroed, const EventPinProperties& filled,
           const EventPinProperties& left, int32_t position) {
            expectWrittenOnlyWhenGiven(zeroed.extra, filled.extra, left.extra, "extra", position);
            EXPECT_EQ(filled.notWritten, left.notWritten);
        });
    EXPECT_EQ(pins, 17);
}

// Both frames' hosts refuse a stretch that leaves the block, before calling the module.
TEST(Stretch, EveryFrameRefusesOneOutsideTheBlock) {
    struct Case {
        int32_t start, count;
    };
    const Case outside[] = {{1015, 10}, {0, 1025}, {-1, 4}};
    for (const char* name : {"wave_player", "soft_distortion", "band_equalizer"}) {
        const auto library = openProjectModule(name);
        ASSERT_NE(library, nullptr);
        HostOptions options;
        options.blockSize = 1024;
        auto instance = createInstance(*library, options);
        ASSERT_NE(instance, nullptr) << name;
        instance->open();
        for (const Case& c : outside) {
            EXPECT_THROW(instance->process(c.start, c.count), std::out_of_range)
                << name << " " << c.start << "+" << c.count;
        }
        for (int32_t count : {-1, 1025}) {
            EXPECT_THROW(instance->run(count), std::out_of_range) << name << " run " << count;
        }
        EXPECT_EQ(instance->clock(), 0u) << name;
        instance->process(1014, 10);
        instance->run(1024);
        EXPECT_EQ(instance->clock(), 1034u) << name;
    }
}

}  // namespace

}  // namespace audio_modules

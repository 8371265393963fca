// What both frames promise any host, through the three built libraries: a null pointer is
// never followed, and the host core refuses a record it could not call.
#include <gtest/gtest.h>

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

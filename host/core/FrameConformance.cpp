/*
 * Probes a loaded library through its raw exports and gathers one message per broken rule, so a
 * single pass can report several. recordProblems picks the probe for the library's frame. Each
 * probe makes an instance, checks the fields of its record, calls through its entries and sends
 * Close last. A missing instance or a null entry ends the probe early with the messages found so
 * far. pinListEndsCleanly instead queries an instance that the caller supplies.
 */
#include "FrameConformance.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "EventRecords.h"

namespace audio_modules {

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::vector<std::string> moduleFrameIdentification(const ModuleLibrary& library) {
    std::vector<std::string> problems;
    const GetModulePropertiesFunction describe = library.getModuleProperties();
    const MakeModuleFunction make = library.makeModule();

    // Zeroed first, so a module that writes nothing leaves a version of 0 and null texts, and the
    // checks below can run whatever the answer was.
    ModuleProperties props{};
    if (describe(0, &props) != 1) problems.push_back("getModuleProperties(0) did not answer 1");
    if (props.sdkVersion != ModuleSdkVersion) {
        problems.push_back("sdkVersion is " + std::to_string(props.sdkVersion) + ", not 2230");
    }
    if (props.identifier == nullptr || *props.identifier == '\0') {
        problems.push_back("the module has no identifier");
    }
    if (props.name == nullptr || *props.name == '\0') problems.push_back("the module has no name");
    if (props.about == nullptr) problems.push_back("the module has no about text");

    // The three fields point at this one array and are compared by address, so a write is noticed
    // even if the new text has the same characters.
    static const char untouched[] = "untouched";
    ModuleProperties other{untouched, untouched, untouched, 0, 0, 0};
    if (describe(1, &other) != 0) problems.push_back("getModuleProperties(1) did not answer 0");
    if (other.identifier != untouched || other.name != untouched || other.about != untouched) {
        problems.push_back("getModuleProperties(1) wrote texts");
    }

    // Each pair changes one argument of the pair (0, 1) used below. An instance made anyway is
    // closed at once, as nothing later would release it.
    for (const auto& [index, kind] : {std::pair{1, 1}, std::pair{0, 0}}) {
        if (ModuleRecord* stray = make(index, kind, nullptr, nullptr)) {
            problems.push_back("makeModule(" + std::to_string(index) + ", " + std::to_string(kind) +
                               ") made an instance");
            stray->dispatch(stray, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, nullptr, 0);
        }
    }

    int handle = 0;
    ModuleRecord* record = make(0, 1, nullptr, &handle);
    if (record == nullptr) {
        problems.push_back("makeModule(0, 1) made no instance");
        return problems;
    }
    if (record->magic == 0) problems.push_back("magic is 0");  // each library fixes its own
    if (record->version != 1) problems.push_back("version is " + std::to_string(record->version));
    if (record->hostHandle != &handle) problems.push_back("the record lost the host handle");
    if (record->instance == nullptr) problems.push_back("the record names no instance");
    bool reservedClear = record->reserved16 == 0;
    for (int32_t word : record->reserved32) reservedClear = reservedClear && word == 0;
    if (!reservedClear) problems.push_back("reserved words of the record are not 0");
    if (record->dispatch == nullptr || record->process == nullptr || record->event == nullptr) {
        problems.push_back("the record has a null entry");
        return problems;
    }
    record->process(record->instance, 0, 16);  // before Open: must do nothing
    for (int32_t opcode : {14, 100, -1}) {
        if (record->dispatch(record, opcode, 0, 0, nullptr, 0.0f) != 0) {
            problems.push_back("dispatch opcode " + std::to_string(opcode) + " did not answer 0");
        }
    }
    // The answer is an integer that carries an address. The tests after it run from left to right,
    // so each pointer is known to be non-null before it is followed, and the described function
    // has to be the one the record holds at this moment.
    const auto* query = reinterpret_cast<const ProcessDescriptorQuery*>(record->dispatch(
        record, static_cast<int32_t>(DispatchOpcode::GetProcessDescriptor), 0, 0, nullptr, 0.0f));
    if (query == nullptr || query->one != 1 || query->descriptor == nullptr ||
        query->descriptor->function != record->process) {
        problems.push_back("GetProcessDescriptor does not describe the installed process function");
    }
    const intptr_t closed =
        record->dispatch(record, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    if (closed != 1) problems.push_back("Close answered " + std::to_string(closed) + ", not 1");
    return problems;
}

// This frame's entry point takes a callback alone, so there is no index, kind or host handle to
// probe. Its magic is compared with a fixed constant, while the other frame's may be any number
// but 0. The process entry is tested for null but not called.
std::vector<std::string> eventFrameIdentification(const ModuleLibrary& library) {
    std::vector<std::string> problems;
    const auto make =
        reinterpret_cast<EventModuleRecord*(MODULE_CALL*)(HostCallback)>(library.eventMain());
    EventModuleRecord* record = make(nullptr);
    if (record == nullptr) {
        problems.push_back("main made no instance");
        return problems;
    }
    if (record->magic != EventModuleMagic) {
        problems.push_back("magic is " + hex(record->magic) + ", not " + hex(EventModuleMagic));
    }
    if (record->one != 1) problems.push_back("the constant word is " + std::to_string(record->one));
    if (record->instance == nullptr) problems.push_back("the record names no instance");
    bool reservedClear = record->reserved36 == 0;
    for (int32_t word : record->reserved8) reservedClear = reservedClear && word == 0;
    for (int32_t word : record->reserved48) reservedClear = reservedClear && word == 0;
    if (!reservedClear) problems.push_back("reserved words of the record are not 0");
    if (record->dispatch == nullptr || record->process == nullptr) {
        problems.push_back("the record has a null entry");
        return problems;
    }
    // The texts are looked at only after an answer of 1. The identifier and name need at least one
    // character; the about text may be empty but not null.
    EventModuleInfo info{};
    if (record->dispatch(record, static_cast<int32_t>(EventOpcode::GetModuleInfo), 0, 0, &info,
                         0.0f) != 1) {
        problems.push_back("GetModuleInfo did not answer 1");
    } else if (info.identifier == nullptr || *info.identifier == '\0' || info.name == nullptr ||
               *info.name == '\0' || info.about == nullptr) {
        problems.push_back("GetModuleInfo left the identifier, name or about text empty");
    }
    for (int32_t opcode : {10, 100, -1}) {
        if (record->dispatch(record, opcode, 0, 0, nullptr, 0.0f) != 0) {
            problems.push_back("dispatch opcode " + std::to_string(opcode) + " did not answer 0");
        }
    }
    const int32_t closed =
        record->dispatch(record, static_cast<int32_t>(EventOpcode::Close), 0, 0, nullptr, 0.0f);
    if (closed != 1) problems.push_back("Close answered " + std::to_string(closed) + ", not 1");
    return problems;
}

}  // namespace

std::vector<std::string> recordProblems(const ModuleLibrary& library) {
    switch (library.frame()) {
        case ModuleFrame::Module:
            return moduleFrameIdentification(library);
        case ModuleFrame::EventList:
            return eventFrameIdentification(library);
    }
    return {};
}

// Counts up from position 0 until the module answers 0, then asks for that same position again
// with a marked record. With three pins, positions 0 to 2 are accepted, end stops at 3, and
// position 3 must be refused a second time.
bool pinListEndsCleanly(ModuleInstance& module) {
    // Bounds the walk for a module that never answers 0. The last query then asks for position
    // 4096, and a non-zero answer there makes the result false.
    constexpr int32_t MaxListedPins = 4096;
    const size_t size = module.pinRecordSize();
    std::vector<uint8_t> entry(size, 0);
    int32_t end = 0;
    while (end < MaxListedPins &&
           module.dispatch(InstanceOpcode::GetPinProperties, end, 0, entry.data()) != 0) {
        std::fill(entry.begin(), entry.end(), 0);
        ++end;
    }
    // A non-zero fill also reveals a module that clears the record before refusing, which a zeroed
    // buffer would hide.
    std::vector<uint8_t> past(size, 0x5A);
    const std::vector<uint8_t> before = past;
    return module.dispatch(InstanceOpcode::GetPinProperties, end, 0, past.data()) == 0 &&
           past == before;
}

}  // namespace audio_modules

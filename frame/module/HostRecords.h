#pragma once

// Records and codes shared between the host and the modules of the module frame (and, for
// HostEvent, HostCallback and PinStatus, the event-list frame too).
//
// Layout: on the 32-bit Windows host every word is 4 bytes and the offsets are checked below.
// In a 64-bit build the fields keep their order; those holding an address are pointer-sized,
// every other word is a 32-bit integer.

#include <cstddef>
#include <cstdint>

#include "ModuleCall.h"

namespace audio_modules {

// State of the signal on a pin. Ordered: an output reports the largest of its inputs.
enum class PinStatus : int32_t { Static = 0, Changed = 1, Streaming = 2 };

enum class PinDirection : int32_t { In = 0, Out = 1 };

// Datatypes the modules declare; 2, 3, 4, 6, 7 and 8 only have storage rules in ModuleBase.
// What a pin's variable is; for a pin without one, what its record keeps.
enum class PinDatatype : int32_t {
    Enumeration = 0,  // a 16-bit choice: the position of one of `metadata`'s choices
    Text = 1,         // a pointer to a zero-terminated text
    None2 = 2,        // nothing kept
    None3 = 3,        // nothing kept
    Byte = 4,         // one byte
    Audio = 5,        // a pointer to the pin's block of 32-bit float samples
    Word6 = 6,        // one word
    None7 = 7,        // nothing kept
    Word8 = 8,        // one word
};

// Bits of PinProperties::flags.
enum PinFlag : int32_t {
    PinFlagRepeatLast = 0x8,    // further host pins are copies of the last listed entry
    PinFlagFileName = 0x10,     // a Text pin naming a file; metadata holds the extension
    PinFlagNotCounted = 0x400,  // the entry gets no host pin number ...
    PinFlagCounted = 0x8000,    // ... unless this bit is set as well
};

// Opcodes of the module's dispatch entry. The host calls one instance from one thread at a
// time; an opcode not listed answers 0 and changes nothing.
enum class DispatchOpcode : int32_t {
    // Once, after makeModule: asks GetPinCount, builds the pins, installs a process function.
    Open = 0,
    // The last call: closes and destroys the instance; answers 1, the record is gone after.
    Close = 1,
    SetSampleRate = 2,  // any time; floatValue: the rate (44100 until set)
    SetBlockSize = 3,   // any time; value: the block size (1024 until set)
    // Any time; index: position in the module's own list; pointer: a PinProperties the
    // caller zeroed. Answers 1 and fills it, or 0 leaving it untouched past the last pin;
    // its texts stay valid while the library is loaded.
    GetPinProperties = 6,
    Request8 = 8,    // after Open; index: handed to the hooks when above 0
    Request12 = 12,  // after Open; index, value, pointer: handed to the hook unread
    // Any time; answers the library's one ProcessDescriptorQuery, naming this instance's
    // descriptor until the next GetProcessDescriptor on any instance of the library.
    GetProcessDescriptor = 13,
};

// Opcodes a module sends through the host callback, from inside a call of the host's. A module
// never calls a null callback: a query then counts as answered with 0.
enum class HostOpcode : int32_t {
    // index: host pin number of an output; value: its new PinStatus; pointer: the clock the
    // GetSampleClock just before answered, from which the status holds. Result ignored.
    SendPinStatus = 0,
    GetSampleClock = 3,  // answers the host's sample clock, passed on by SendPinStatus
    // During Open; index: host pin number. Answers the address that serves as the pin's
    // value (an Audio pin's block), valid until Close.
    GetPinBuffer = 7,
    // From a process function: the outputs have settled, so the host may leave the module
    // uncalled until its next event. Result ignored.
    Sleep = 10,
    // During Open: answers the number of host pins, repeated copies included; 0 or less: none.
    GetPinCount = 14,
    // index: a Text pin with PinFlagFileName; value: the buffer's size; pointer: the buffer.
    // On return it holds the path to open, zero-terminated within `value` bytes.
    ResolveFileName = 16,
    // The record's process field now holds another function. Result ignored.
    ProcessFunctionChanged = 22,
};

// Event types read by the module frame's event entry.
enum class HostEventType : int32_t { PinStatusChange = 0, HostEvent2 = 2, CallFunction = 21 };

struct ModuleRecord;

// The host's callback. `record` is the calling instance's record (either frame's).
using HostCallback = intptr_t(MODULE_CALL*)(void* record, int32_t opcode, int32_t index,
                                            int32_t value, void* pointer, float floatValue);

using DispatchFunction = intptr_t(MODULE_CALL*)(ModuleRecord* record, int32_t opcode, int32_t index,
                                                int32_t value, void* pointer, float floatValue);
using ProcessFunction = void(MODULE_CALL*)(void* instance, int32_t start, int32_t count);

struct HostEvent;
using EventFunction = void(MODULE_CALL*)(void* instance, const HostEvent* event);

// Filled by getModuleProperties; owned by the host.
struct ModuleProperties {
    const char* identifier;  // unique identifier
    const char* name;        // display name
    const char* about;       // about and help text
    int32_t untouched12;     // left as the host wrote it
    int32_t untouched16;     // left as the host wrote it
    int32_t sdkVersion;      // always 2230
};

// One per instance, embedded in it; the host holds its address from makeModule to Close.
struct ModuleRecord {
    int32_t magic;              // fixed per library
    int32_t version;            // 1
    void* hostHandle;           // makeModule's fourth argument, never used by the module
    void* instance;             // the owning instance, passed to process and event
    int32_t reserved16;         // 0
    DispatchFunction dispatch;  // the dispatch entry
    ProcessFunction process;    // current process function; changes are announced
    EventFunction event;        // the event entry
    int32_t reserved32[4];      // 0
};

// The installed process function as the host may read it through GetProcessDescriptor.
struct ProcessDescriptor {
    ProcessFunction function;  // same value as ModuleRecord::process
    int32_t words[3];          // 0 for every function of these modules
};

// One per library, rewritten by every GetProcessDescriptor.
struct ProcessDescriptorQuery {
    int32_t one;                    // 1
    int32_t descriptorSize;         // size of a ProcessDescriptor
    ProcessDescriptor* descriptor;  // the asking instance's descriptor
    int32_t zero;                   // 0
};

// Handed by the host to the event entry; the module only reads it during the call.
struct HostEvent {
    uint32_t time;    // sample clock of the event
    int32_t type;     // HostEventType (or the event-list frame's types)
    int32_t param1;   // PinStatusChange: the new status
    int32_t param2;   // HostEvent2: low 16 bits passed on; event-list frame: the pin value
    intptr_t param3;  // PinStatusChange: host pin number; CallFunction: function address
};

// Filled by getPinProperties for one pin; the caller zeroes it before every call.
struct PinProperties {
    void* variable;            // the module's variable for the pin, or null
    int32_t direction;         // PinDirection
    int32_t datatype;          // PinDatatype
    const char* name;          // the pin's name
    const char* defaultValue;  // default as text (volts, or a choice number), or null
    const char* metadata;      // choices "A,B", or the file extension, or null
    int32_t flags;             // PinFlag bits
    int32_t reserved28;        // left 0
};

using GetModulePropertiesFunction = int32_t(MODULE_CALL*)(int32_t index, ModuleProperties* props);
using MakeModuleFunction = ModuleRecord*(MODULE_CALL*)(int32_t index, int32_t kind,
                                                       HostCallback callback, void* hostHandle);

constexpr int32_t ModuleSdkVersion = 2230;

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(ModuleProperties) == 24);
static_assert(offsetof(ModuleProperties, identifier) == 0);
static_assert(offsetof(ModuleProperties, name) == 4);
static_assert(offsetof(ModuleProperties, about) == 8);
static_assert(offsetof(ModuleProperties, untouched12) == 12);
static_assert(offsetof(ModuleProperties, untouched16) == 16);
static_assert(offsetof(ModuleProperties, sdkVersion) == 20);

static_assert(sizeof(ModuleRecord) == 48);
static_assert(offsetof(ModuleRecord, magic) == 0);
static_assert(offsetof(ModuleRecord, version) == 4);
static_assert(offsetof(ModuleRecord, hostHandle) == 8);
static_assert(offsetof(ModuleRecord, instance) == 12);
static_assert(offsetof(ModuleRecord, reserved16) == 16);
static_assert(offsetof(ModuleRecord, dispatch) == 20);
static_assert(offsetof(ModuleRecord, process) == 24);
static_assert(offsetof(ModuleRecord, event) == 28);
static_assert(offsetof(ModuleRecord, reserved32) == 32);

static_assert(sizeof(ProcessDescriptor) == 16);
static_assert(offsetof(ProcessDescriptor, function) == 0);
static_assert(offsetof(ProcessDescriptor, words) == 4);

static_assert(sizeof(ProcessDescriptorQuery) == 16);
static_assert(offsetof(ProcessDescriptorQuery, one) == 0);
static_assert(offsetof(ProcessDescriptorQuery, descriptorSize) == 4);
static_assert(offsetof(ProcessDescriptorQuery, descriptor) == 8);
static_assert(offsetof(ProcessDescriptorQuery, zero) == 12);

static_assert(sizeof(HostEvent) == 20);
static_assert(offsetof(HostEvent, time) == 0);
static_assert(offsetof(HostEvent, type) == 4);
static_assert(offsetof(HostEvent, param1) == 8);
static_assert(offsetof(HostEvent, param2) == 12);
static_assert(offsetof(HostEvent, param3) == 16);

static_assert(sizeof(PinProperties) == 32);
static_assert(offsetof(PinProperties, variable) == 0);
static_assert(offsetof(PinProperties, direction) == 4);
static_assert(offsetof(PinProperties, datatype) == 8);
static_assert(offsetof(PinProperties, name) == 12);
static_assert(offsetof(PinProperties, defaultValue) == 16);
static_assert(offsetof(PinProperties, metadata) == 20);
static_assert(offsetof(PinProperties, flags) == 24);
static_assert(offsetof(PinProperties, reserved28) == 28);
#endif

}  // namespace audio_modules

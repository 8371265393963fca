#pragma once

// Records and codes of the event-list frame: the record the host holds for an instance, the
// pin and identification records the module fills, and the queued event.
//
// Layout: on the 32-bit Windows host every word is 4 bytes and the offsets are checked below.
// In a 64-bit build the fields keep their order; those holding an address are pointer-sized,
// every other word is a 32-bit integer.

#include <cstddef>
#include <cstdint>

#include "HostRecords.h"

namespace audio_modules {

constexpr int32_t EventModuleMagic = static_cast<int32_t>(0xC0855959u);

// Opcodes of the instance's dispatch entry. The host calls one instance from one thread at a
// time; an opcode not listed answers 0 and changes nothing.
enum class EventOpcode : int32_t {
    // Once, after main: takes the clock (GetSampleClock) and builds the pins. Answers 0.
    Open = 0,
    // The last call: the dispatch entry destroys the instance and answers 1; the record is
    // gone after.
    Close = 1,
    SetSampleRate = 2,  // any time; floatValue: the rate (44100 until set)
    SetBlockSize = 3,   // any time; value: the block size (1024 until set), kept unused
    Request4 = 4,       // pointer: handed to the hook; answers 1 when it returns true
    Request5 = 5,       // pointer: handed to the hook; answers 1 when it returns true
    // Any time; index: position in the module's list; pointer: an EventPinProperties, of
    // which the module writes only the fields the pin has. Answers 1, or 0 past the last pin;
    // its texts stay valid while the library is loaded.
    GetPinProperties = 6,
    // After Open; pointer: a HostEvent stamped at or after the clock, copied during the call.
    QueueEvent = 7,
    Request8 = 8,  // takes the clock from the host again
    // Any time; pointer: an EventModuleInfo. Answers 1 and fills it with texts valid while
    // the library is loaded, or 0.
    GetModuleInfo = 9,
};

// Opcodes the frame sends through the host callback, from inside a call of the host's; with
// no callback a query counts as answered with 0.
enum class EventHostOpcode : int32_t {
    // index: output pin; value: its new PinStatus; pointer: the clock from which it holds.
    // Result ignored.
    SendPinStatus = 0,
    // While a queued pin change of a HostHeld pin is handled; index: the pin; value: the
    // event's value. Result ignored.
    PinValue = 2,
    // During Open and Request8: answers the host's clock, the instance's clock from then on.
    GetSampleClock = 3,
};

// Event types in a queued HostEvent.
enum class EventType : int32_t { PinStatusChange = 0, HostEvent2 = 2, DeferredCall = 3 };

// What the frame does with a pin's value on a pin change; codes above 6 act like None2.
enum class EventPinDatatype : int32_t {
    Integer16 = 0,  // the low 16 bits are stored
    HostHeld = 1,   // the value is handed back to the host
    None2 = 2,
    None3 = 3,
    Byte = 4,       // 1 when the value is non-zero, else 0
    Audio = 5,      // a pointer to the pin's sample block, written by the host
    Integer32 = 6,  // the value is stored
};

struct EventModuleRecord;

using EventDispatchFunction = int32_t(MODULE_CALL*)(EventModuleRecord* record, int32_t opcode,
                                                    int32_t index, int32_t value, void* pointer,
                                                    float floatValue);
using EventProcessFunction = void(MODULE_CALL*)(EventModuleRecord* record, int32_t start,
                                                int32_t count);

// One per instance, embedded in it; the host holds its address from main to Close.
struct EventModuleRecord {
    int32_t magic;                   // EventModuleMagic
    EventDispatchFunction dispatch;  // the dispatch entry
    int32_t reserved8[6];            // 0
    void* instance;                  // the EventModuleBase that holds this record
    int32_t reserved36;              // 0
    int32_t one;                     // 1
    EventProcessFunction process;    // the process entry
    int32_t reserved48[15];          // 0
};

// Filled by getPinProperties for one pin; a pin writes only the fields it has.
struct EventPinProperties {
    void* variable;            // the module's variable for the pin
    int32_t direction;         // 0 input, 1 output
    int32_t datatype;          // EventPinDatatype
    const char* name;          // the pin's name
    const char* defaultValue;  // default as text (volts for Audio pins)
    const char* extra;         // further text for the datatype (a range), or untouched
    int32_t notWritten;        // never written by the frame or its modules
};

// Filled by getModuleInfo.
struct EventModuleInfo {
    const char* identifier;
    const char* name;
    const char* about;
};

// One queued event: a copy of the host's record and the link to the next, later one.
struct EventNode {
    HostEvent event;
    EventNode* next;
};

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(EventModuleRecord) == 108);
static_assert(offsetof(EventModuleRecord, magic) == 0);
static_assert(offsetof(EventModuleRecord, dispatch) == 4);
static_assert(offsetof(EventModuleRecord, reserved8) == 8);
static_assert(offsetof(EventModuleRecord, instance) == 32);
static_assert(offsetof(EventModuleRecord, reserved36) == 36);
static_assert(offsetof(EventModuleRecord, one) == 40);
static_assert(offsetof(EventModuleRecord, process) == 44);
static_assert(offsetof(EventModuleRecord, reserved48) == 48);

static_assert(sizeof(EventPinProperties) == 28);
static_assert(offsetof(EventPinProperties, variable) == 0);
static_assert(offsetof(EventPinProperties, direction) == 4);
static_assert(offsetof(EventPinProperties, datatype) == 8);
static_assert(offsetof(EventPinProperties, name) == 12);
static_assert(offsetof(EventPinProperties, defaultValue) == 16);
static_assert(offsetof(EventPinProperties, extra) == 20);
static_assert(offsetof(EventPinProperties, notWritten) == 24);

static_assert(sizeof(EventModuleInfo) == 12);
static_assert(offsetof(EventModuleInfo, identifier) == 0);
static_assert(offsetof(EventModuleInfo, name) == 4);
static_assert(offsetof(EventModuleInfo, about) == 8);

static_assert(sizeof(EventNode) == 24);
static_assert(offsetof(EventNode, event) == 0);
static_assert(offsetof(EventNode, next) == 20);
#endif

}  // namespace audio_modules

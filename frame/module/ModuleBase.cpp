/*
 * Routes the host's calls on a module record to the virtual methods of the instance that owns it,
 * and keeps that instance's pins. Calls enter through two static functions stored in the record,
 * which recover the instance and hand over to dispatch or handleEvent. Open must come before any
 * pin event has an effect, because it sizes and fills the pin array that events and status queries
 * look up. The installed process function is held twice, in the record and in the descriptor, and
 * both copies change together.
 */
#include "ModuleBase.h"

#include <algorithm>
#include <cstring>

namespace audio_modules {

namespace {

// One per library: every library links its own copy of this file.
ProcessDescriptorQuery descriptorQuery;

// The guard is a local of this function, so it outlives the module that a Close call deletes.
// After dispatch returns, the record may be gone and must not be touched.
intptr_t MODULE_CALL dispatchEntry(ModuleRecord* record, int32_t opcode, int32_t index,
                                   int32_t value, void* pointer, float floatValue) {
    fp::NearestEnvironment environment;
    auto* module = static_cast<ModuleBase*>(record->instance);
    return module->dispatch(opcode, index, value, pointer, floatValue);
}

void MODULE_CALL eventEntry(void* instance, const HostEvent* event) {
    fp::NearestEnvironment environment;
    if (event != nullptr) static_cast<ModuleBase*>(instance)->handleEvent(*event);
}

// Flags 0 and 0x8400 count; 0x400 alone does not.
bool isCounted(const PinProperties& entry) {
    return (entry.flags & PinFlagNotCounted) == 0 || (entry.flags & PinFlagCounted) != 0;
}

}  // namespace

void MODULE_CALL ModuleBase::processNothing(void*, int32_t, int32_t) {}

ModuleBase::ModuleBase(HostCallback callback, void* hostHandle, int32_t magic)
    : callback_(callback), descriptor_{processNothing, {0, 0, 0}} {
    std::memset(&record_, 0, sizeof record_);
    record_.magic = magic;
    record_.version = 1;
    record_.hostHandle = hostHandle;
    // Stored as a ModuleBase pointer, so whoever reads it back must cast to ModuleBase first and
    // only then to the derived class, as from() does.
    record_.instance = this;
    record_.dispatch = dispatchEntry;
    // Matches the function already in descriptor_. Both are set directly, without announcing a
    // change to the host.
    record_.process = processNothing;
    record_.event = eventEntry;
}

void ModuleBase::onPinStatus(Pin&) {}

bool ModuleBase::getPinProperties(int32_t index, PinProperties& properties) {
    return pinTable_.fill(index, properties);
}

intptr_t ModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                              float floatValue) {
    switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open:
            open();
            return 0;
        case DispatchOpcode::Close:
            // Runs before the delete so that a derived override still executes; a virtual call
            // from the base destructor would no longer reach it.
            close();
            // The record is a member and disappears with the instance, so only a constant is
            // returned afterwards.
            delete this;
            return 1;
        case DispatchOpcode::SetSampleRate:
            setSampleRate(floatValue);
            return 0;
        case DispatchOpcode::SetBlockSize:
            setBlockSize(value);
            return 0;
        case DispatchOpcode::GetPinProperties:
            if (pointer == nullptr) return 0;
            return getPinProperties(index, *static_cast<PinProperties*>(pointer)) ? 1 : 0;
        case DispatchOpcode::Request8:
            onRequest8();
            if (index > 0) onRequest8Arg(index);
            return 0;
        case DispatchOpcode::Request12:
            // The hook takes value before index, the reverse of the dispatch order.
            onRequest12(value, index, pointer);
            return 0;
        case DispatchOpcode::GetProcessDescriptor:
            // The address of the live descriptor is handed out, so a later setProcessFunction
            // shows through it without another query.
            descriptorQuery = {1, static_cast<int32_t>(sizeof(ProcessDescriptor)), &descriptor_, 0};
            return reinterpret_cast<intptr_t>(&descriptorQuery);
    }
    return 0;
}

void ModuleBase::handleEvent(const HostEvent& event) {
    switch (static_cast<HostEventType>(event.type)) {
        case HostEventType::PinStatusChange: {
            // The host pin number comes from outside: an event for a pin the module does not
            // have is dropped.
            if (event.param3 < 0 || event.param3 >= pinCount_) return;
            // Narrowing is harmless only after the range check on the full-width number: in a
            // 64-bit build 0x100000000 would otherwise become pin 0.
            Pin* changed = pin(static_cast<int32_t>(event.param3));
            if (changed == nullptr) return;
            // Stored before the hook runs, so largestStatus called from onPinStatus already
            // includes the new status.
            changed->status = static_cast<PinStatus>(event.param1);
            onPinStatus(*changed);
            // Changed lasts only for the hook: after param1 1 the pin reads Static again, while 2
            // (Streaming) stays until another event.
            if (event.param1 == static_cast<int32_t>(PinStatus::Changed)) {
                changed->status = PinStatus::Static;
            }
            return;
        }
        case HostEventType::HostEvent2:
            // The low half is sign-extended: 0xFFFF arrives as -1, and 0x18000 as -32768.
            onEvent2(event.time, event.param1, static_cast<int16_t>(event.param2 & 0xFFFF));
            return;
        case HostEventType::CallFunction: {
            // The host names a function of this library to run on the instance.
            auto function = reinterpret_cast<void (*)(ModuleBase*)>(event.param3);
            if (function != nullptr) function(this);
            return;
        }
    }
}

// List positions and host pin numbers advance separately. With three entries, the second flagged
// 0x400 and the third 0x8, and four host pins, entry 0 becomes pin 0, entry 2 becomes pin 1, and
// pins 2 and 3 are copies of entry 2.
void ModuleBase::open() {
    const intptr_t hostPins = callHost(HostOpcode::GetPinCount);
    const int32_t count = hostPins > 0 ? static_cast<int32_t>(hostPins) : 0;
    // A failed allocation leaves a count of 0, so every later pin lookup answers null instead of
    // an exception crossing into the host.
    pins_.reset(count > 0 ? new (std::nothrow) Pin[count] : nullptr);
    pinCount_ = pins_ ? count : 0;

    PinProperties entry;
    int32_t made = 0;
    int32_t position = 0;
    std::memset(&entry, 0, sizeof entry);
    while (getPinProperties(position, entry)) {
        if (made == pinCount_) break;
        if (isCounted(entry)) setUpPin(made++, entry, true);
        ++position;
        // PinTable::fill skips null texts and zero flags, so without clearing, an entry would
        // inherit those of the one before it.
        std::memset(&entry, 0, sizeof entry);
    }

    // Host pins past the list repeat the last entry, each with its own value.
    std::memset(&entry, 0, sizeof entry);
    // For an empty list the position is -1, which PinTable::fill refuses, so nothing is repeated.
    if (getPinProperties(position - 1, entry) && isCounted(entry) &&
        (entry.flags & PinFlagRepeatLast) != 0) {
        for (; made < pinCount_; ++made) setUpPin(made, entry, false);
    }
}

void ModuleBase::setUpPin(int32_t hostPin, const PinProperties& entry, bool withVariable) {
    Pin& pin = pins_[hostPin];
    pin.index = hostPin;
    pin.status = PinStatus::Static;
    pin.datatype = entry.datatype;
    // Clearing the pointer, the widest member, zeroes the storage for the smaller types as well.
    pin.storage.address = nullptr;
    // A pin with a module variable uses it directly, and no buffer is requested here even for
    // Audio. Copies skip this, since sharing the variable would tie their values together.
    if (withVariable && entry.variable != nullptr) {
        pin.value = entry.variable;
        return;
    }
    switch (static_cast<PinDatatype>(entry.datatype)) {
        case PinDatatype::Audio:
            pin.storage.address =
                reinterpret_cast<void*>(callHost(HostOpcode::GetPinBuffer, hostPin));
            // Points at the stored block address, not at the block, so readers dereference twice
            // to reach a sample.
            pin.value = &pin.storage;
            break;
        case PinDatatype::Enumeration:
        case PinDatatype::Byte:
        case PinDatatype::Word6:
        case PinDatatype::Word8:
            pin.value = &pin.storage;
            break;
        default:  // Text, the codes that keep nothing, unknown codes
            pin.value = nullptr;
            break;
    }
}

Pin* ModuleBase::pin(int32_t index) {
    if (index < 0 || index >= pinCount_) return nullptr;
    // Host pins beyond the list that were not made copies are never set up.
    return pins_[index].index == index ? &pins_[index] : nullptr;
}

PinStatus ModuleBase::pinStatus(int32_t index) {
    const Pin* p = pin(index);
    return p != nullptr ? p->status : PinStatus::Static;
}

// Static, Streaming, Changed gives Streaming. If last is below first, the answer is the first
// pin's status.
PinStatus ModuleBase::largestStatus(int32_t first, int32_t last) {
    // From the first pin's own status, not from Static: a status below Static that a host
    // sends on every input is passed on as it is.
    PinStatus largest = pinStatus(first);
    for (int32_t index = first + 1; index <= last; ++index) {
        largest = std::max(largest, pinStatus(index));
    }
    return largest;
}

intptr_t ModuleBase::callHost(HostOpcode opcode, int32_t index, int32_t value, void* pointer,
                              float floatValue) {
    if (callback_ == nullptr) return 0;
    return callback_(&record_, static_cast<int32_t>(opcode), index, value, pointer, floatValue);
}

// Only the host is told; the pin's own status field stays as it was. The clock travels in the
// pointer argument as a plain number, not as an address to read.
void ModuleBase::sendPinStatus(const Pin* pin, PinStatus status) {
    if (pin == nullptr) return;
    const intptr_t clock = callHost(HostOpcode::GetSampleClock);
    callHost(HostOpcode::SendPinStatus, pin->index, static_cast<int32_t>(status),
             reinterpret_cast<void*>(clock));
}

void ModuleBase::setProcessFunction(const ProcessDescriptor& next) {
    const bool sameFunction = next.function == descriptor_.function;
    const bool sameWords = next.words[0] == descriptor_.words[0] &&
                           next.words[1] == descriptor_.words[1] &&
                           next.words[2] == descriptor_.words[2];
    // The words describe the function they come with. The host never calls a null function,
    // so while null stays installed, other words change nothing it can act on.
    if (sameFunction && (next.function == nullptr || sameWords)) return;
    // Both copies are updated before the announcement, so a host that reads either one during the
    // callback finds the new function.
    descriptor_ = next;
    record_.process = next.function;
    callHost(HostOpcode::ProcessFunctionChanged);
}

}  // namespace audio_modules

#pragma once

#include <cstdint>

#include "HostRecords.h"

namespace audio_modules {

// One host call as a module made it, kept for tests and the validator.
struct HostCall {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t pointer;
    float floatValue;

    // A module's report of an output pin's new status: the same opcode in both frames.
    bool isStatusSend() const { return opcode == static_cast<int32_t>(HostOpcode::SendPinStatus); }
};

// Whatever answers the host callback for one instance.
class CallbackTarget {
public:
    virtual intptr_t answer(const HostCall& call) = 0;

protected:
    ~CallbackTarget() = default;
};

// The host callback handed to every module: finds the instance's host through the record
// address the module passes first. A call naming an unknown record is answered with 0.
// The callback is one plain function for every instance (the frames pass no host pointer),
// so it must look the record up. Instances are made, called and closed on several threads at
// once and a module may call back during any of those, from an audio thread: the lookup
// takes no lock and allocates nothing, while attach and detach are serialised.
namespace callback_router {
HostCallback callback();
void attach(void* record, CallbackTarget* target);
// Forgets the record's route if it still leads to `target`.
void detach(void* record, CallbackTarget* target);
}  // namespace callback_router

}  // namespace audio_modules

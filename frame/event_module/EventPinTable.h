#pragma once

#include <cstddef>
#include <cstdint>

#include "EventRecords.h"

namespace audio_modules {

// One pin of an event-list module as the module declares it, beside the pin's variable.
struct EventPinDeclaration {
    void* variable;  // the module's variable for the pin
    PinDirection direction;
    EventPinDatatype datatype;
    const char* name;
    // Written to the host's record only when given: a null text leaves the caller's field as
    // it was.
    const char* defaultValue = nullptr;
    const char* extra = nullptr;
};

// A module's pins: its declarations in pin order, from which the frame writes the host's
// EventPinProperties. It keeps no copy, so the module holds the declarations for its whole
// life.
class EventPinTable {
public:
    EventPinTable() = default;
    template <size_t Count>
    EventPinTable(const EventPinDeclaration (&declarations)[Count])
        : declarations_(declarations), size_(static_cast<int32_t>(Count)) {}

    int32_t size() const { return size_; }

    // Writes the record of the pin at `index`, never its `notWritten` word; false, writing
    // nothing, past the last pin.
    bool fill(int32_t index, EventPinProperties& properties) const {
        if (index < 0 || index >= size_) return false;
        const EventPinDeclaration& pin = declarations_[index];
        properties.variable = pin.variable;
        properties.direction = static_cast<int32_t>(pin.direction);
        properties.datatype = static_cast<int32_t>(pin.datatype);
        properties.name = pin.name;
        if (pin.defaultValue != nullptr) properties.defaultValue = pin.defaultValue;
        if (pin.extra != nullptr) properties.extra = pin.extra;
        return true;
    }

private:
    const EventPinDeclaration* declarations_ = nullptr;
    int32_t size_ = 0;
};

}  // namespace audio_modules

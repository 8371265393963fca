#pragma once

#include <cstddef>
#include <cstdint>

#include "HostRecords.h"

namespace audio_modules {

// One entry of a module's pin list as the module declares it, beside the pin's variable.
struct PinDeclaration {
    void* variable;  // the module's variable for the pin
    PinDirection direction;
    PinDatatype datatype;
    const char* name;
    // Written to the host's record only when given: a null text or no flags leaves the
    // caller's field as it was.
    const char* defaultValue = nullptr;
    const char* metadata = nullptr;
    int32_t flags = 0;
};

// A module's pin list: its declarations in list order, from which the frame writes the host's
// PinProperties. It keeps no copy, so the module holds the declarations for its whole life.
class PinTable {
public:
    PinTable() = default;
    template <size_t Count>
    PinTable(const PinDeclaration (&declarations)[Count])
        : declarations_(declarations), size_(static_cast<int32_t>(Count)) {}

    int32_t size() const { return size_; }

    // Writes the record of list position `index`; false, writing nothing, past the list.
    bool fill(int32_t index, PinProperties& properties) const {
        if (index < 0 || index >= size_) return false;
        const PinDeclaration& pin = declarations_[index];
        properties.variable = pin.variable;
        properties.direction = static_cast<int32_t>(pin.direction);
        properties.datatype = static_cast<int32_t>(pin.datatype);
        properties.name = pin.name;
        if (pin.defaultValue != nullptr) properties.defaultValue = pin.defaultValue;
        if (pin.metadata != nullptr) properties.metadata = pin.metadata;
        if (pin.flags != 0) properties.flags = pin.flags;
        return true;
    }

private:
    const PinDeclaration* declarations_ = nullptr;
    int32_t size_ = 0;
};

}  // namespace audio_modules

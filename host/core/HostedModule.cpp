#include "HostedModule.h"

#include <algorithm>

int32_t HostedModule::findPin(const std::string& name, PinDirection direction) const {
    for (size_t i = 0; i < pins().size(); ++i) {
        if (pins()[i].name == name && pins()[i].direction == direction) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void HostedModule::fill(int32_t index, float value) {
    std::vector<float>& samples = pin(index).block;
    std::fill(samples.begin(), samples.end(), value);
}


#include "HostedModule.h"

#include <algorithm>

#include "EventModuleHost.h"
#include "ModuleHost.h"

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


std::unique_ptr<HostedModule> hostModule(const ModuleLibrary& library, const HostOptions& options) {
    std::unique_ptr<HostedModule> hosted;
    switch (library.frame()) {
        case ModuleFrame::Module:
            hosted = std::make_unique<ModuleHost>(library, options);
            if (!static_cast<ModuleHost&>(*hosted).created()) hosted.reset();
            break;
        case ModuleFrame::EventList:
            hosted = std::make_unique<EventModuleHost>(library, options);
            if (!static_cast<EventModuleHost&>(*hosted).created()) hosted.reset();
            break;
    }
    return hosted;
}

/*
 * Provides the pin helpers that hosts of both frames can share, and the factory that picks the
 * host class from a library's frame. The factory returns an instance that has been created but not
 * opened, so the caller still has to call open.
 */
#include "HostedModule.h"

#include <algorithm>
#include <cstdlib>

#include "EventModuleHost.h"
#include "ModuleHost.h"

int32_t HostedModule::findPin(const std::string& name, PinDirection direction) const {
    for (size_t i = 0; i < pins_.size(); ++i) {
        if (pins_[i].name == name && pins_[i].direction == direction) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void HostedModule::fill(int32_t index, float value) {
    std::vector<float>& samples = pin(index).block;
    std::fill(samples.begin(), samples.end(), value);
}

std::vector<float> HostedModule::defaultBlock(const std::string& volts) const {
    // The text "5" gives samples of 0.5; a text that does not start with a number gives 0, as
    // strtof then returns 0.
    return std::vector<float>(options_.blockSize, std::strtof(volts.c_str(), nullptr) / 10.0f);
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

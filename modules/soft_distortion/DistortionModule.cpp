#include "DistortionModule.h"

#include <algorithm>

#include "FloatingPointGuard.h"

namespace audio_modules {

DistortionModule::DistortionModule(HostCallback callback, void* hostHandle)
    : ModuleBase(callback, hostHandle, Magic) {}

bool DistortionModule::getPinProperties(int32_t index, PinProperties& properties) {
    struct Entry {
        float** variable;
        PinDirection direction;
        const char* name;
        const char* defaultValue;
    };
    const Entry entries[] = {
        {&input_, PinDirection::In, "Signal In", "0"},
        {&shape_, PinDirection::In, "Shape", "5"},
        {&limit_, PinDirection::In, "Limit", "5"},
        {&output_, PinDirection::Out, "Signal Out", "0"},
    };
    if (index < 0 || index >= static_cast<int32_t>(std::size(entries))) return false;
    const Entry& entry = entries[index];
    properties.variable = entry.variable;
    properties.direction = static_cast<int32_t>(entry.direction);
    properties.datatype = static_cast<int32_t>(PinDatatype::Audio);
    properties.name = entry.name;
    properties.defaultValue = entry.defaultValue;
    return true;
}

void DistortionModule::open() {
    setProcessFunction(processNormal);
    ModuleBase::open();
}

void DistortionModule::onPinStatus(Pin&) {
    const PinStatus status = std::max({pinStatus(SignalIn), pinStatus(Shape), pinStatus(Limit)});
    sendPinStatus(pin(SignalOut), status);
    if (status < PinStatus::Streaming) {
        settleCountdown_ = blockSize();
        setProcessFunction(processSettling);
    } else {
        setProcessFunction(processNormal);
    }
}

// Every rounding to single precision in the block goes toward zero.
void MODULE_CALL DistortionModule::processNormal(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    from<DistortionModule>(instance).shape(start, count);
}

void MODULE_CALL DistortionModule::processSettling(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    auto& module = from<DistortionModule>(instance);
    module.shape(start, count);
    // The countdown stops at 0, so a settled module sleeps however long the host goes on
    // calling it, and whatever block size (negative included) the host has set.
    int32_t& countdown = module.settleCountdown_;
    if (count > 0) countdown = count >= countdown ? 0 : countdown - count;
    if (countdown <= 0) module.callHost(HostOpcode::Sleep);
}

void DistortionModule::shape(int32_t start, int32_t count) {
    if (count <= 0) return;
    curve_.run(input_ + start, shape_ + start, limit_ + start, output_ + start, count);
}

}  // namespace audio_modules

#include "DistortionModule.h"

#include "FloatingPointGuard.h"

namespace audio_modules {

DistortionModule::DistortionModule(HostCallback callback, void* hostHandle)
    : ModuleBase(callback, hostHandle, Magic) {
    declarePins(pinList_);
}

void DistortionModule::open() {
    setProcessFunction(processNormal);
    ModuleBase::open();
}

void DistortionModule::onPinStatus(Pin&) {
    const PinStatus status = largestStatus(SignalIn, Limit);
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

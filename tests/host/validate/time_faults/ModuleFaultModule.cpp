// A module-frame module that multiplies "Signal In" by "Level" and settles as the distortion
// module does: with no input streaming it sends Sleep once a block size of samples has passed.
// Built as it stands it passes the validator's checks of behaviour over time; built with one
// fault, chosen by a macro, it fails one of them: FAULT_SLEEPS_WHILE_STREAMING,
// FAULT_UNANNOUNCED_SWITCH, FAULT_STATIC_STATUS, FAULT_CARRIES_STATE, FAULT_SUBNORMAL or
// FAULT_STAYS_NAN.
#include <cstdint>

#include "ModuleBase.h"

namespace audio_modules {

namespace {

#if defined(FAULT_CARRIES_STATE)
uint32_t samplesMade = 0;  // a count of the module's, kept where the next instance finds it
#endif

class ModuleFaultModule : public ModuleBase {
public:
    static constexpr const char* identifier = "modhost-test-module-faults";
    static constexpr const char* name = "modhost test: module faults";
    static constexpr const char* about = "Scales its input by its level.";

    ModuleFaultModule(HostCallback callback, void* hostHandle)
        : ModuleBase(callback, hostHandle, 0x7E570002) {}

    bool getPinProperties(int32_t index, PinProperties& properties) override {
        if (index < 0 || index > 2) return false;
        float** const variables[] = {&input_, &level_, &output_};
        const char* const names[] = {"Signal In", "Level", "Signal Out"};
        const char* const defaults[] = {"0", "10", "0"};
        properties.variable = variables[index];
        properties.direction = index == 2 ? 1 : 0;
        properties.datatype = static_cast<int32_t>(PinDatatype::Audio);
        properties.name = names[index];
        properties.defaultValue = defaults[index];
        return true;
    }

    void open() override {
        setProcessFunction(process);
        ModuleBase::open();
    }

    void onPinStatus(Pin&) override {
        const PinStatus status = largestStatus(0, 1);
#if defined(FAULT_STATIC_STATUS)
        sendPinStatus(pin(2), PinStatus::Static);  // whatever the inputs do
#else
        sendPinStatus(pin(2), status);
#endif
#if defined(FAULT_UNANNOUNCED_SWITCH)
        // Installed behind the host's back: the record changes, the host is not told.
        record()->process = status == PinStatus::Streaming ? process : settle;
        countdown_ = blockSize();
#elif defined(FAULT_SLEEPS_WHILE_STREAMING)
        countdown_ = blockSize();
        setProcessFunction(settle);
#else
        if (status == PinStatus::Streaming) {
            setProcessFunction(process);
        } else {
            countdown_ = blockSize();
            setProcessFunction(settle);
        }
#endif
    }

private:
    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        auto& module = from<ModuleFaultModule>(instance);
        for (int32_t i = start; i < start + count; ++i) {
            float y = module.input_[i] * module.level_[i];
#if defined(FAULT_CARRIES_STATE)
            y += 0.001f * static_cast<float>(samplesMade++ % 4);
#elif defined(FAULT_STAYS_NAN)
            // A history that keeps a NaN once it has one (and makes one of an infinity).
            module.history_ = module.history_ * 0.0f + y;
            y = module.history_;
#elif defined(FAULT_SUBNORMAL)
            y *= 1e-39f;
#endif
            module.output_[i] = y;
        }
    }

    static void MODULE_CALL settle(void* instance, int32_t start, int32_t count) {
        process(instance, start, count);
        auto& module = from<ModuleFaultModule>(instance);
        module.countdown_ -= count;
        if (module.countdown_ <= 0) module.callHost(HostOpcode::Sleep);
    }

    float* input_ = nullptr;
    float* level_ = nullptr;
    float* output_ = nullptr;
    float history_ = 0.0f;
    int32_t countdown_ = 0;
};

}  // namespace

}  // namespace audio_modules

MODULE_LIBRARY_EXPORTS(ModuleFaultModule)

// The level faults (LevelFault.h) in a module of the module frame.
#include "LevelFault.h"
#include "ModuleBase.h"

namespace audio_modules {

namespace {

class LevelFaultModule : public ModuleBase {
public:
    static constexpr const char* identifier = "validate-test-level-fault";
    static constexpr const char* name = "validate test: a level fault";
    static constexpr const char* about = "Scales its input by its level, with one fault.";

    LevelFaultModule(HostCallback callback, void* hostHandle)
        : ModuleBase(callback, hostHandle, 0x7E570002) {
        declarePins(pins_);
    }

    // The fault and the process function are set up before the base's open runs; the event-list
    // module calls its base first.
    void open() override {
        fault_.open();
        setProcessFunction(process);
        ModuleBase::open();
    }

private:
    // Static, so there is no `this`: the instance comes in as an untyped pointer and is cast back
    // before its pins and fault are reached.
    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        FaultEnvironment environment;
        auto& module = from<LevelFaultModule>(instance);
        module.fault_.process(module.in_, module.level_, module.out_, start, count,
                              module.sampleRate());
    }

    float* in_ = nullptr;
    float* level_ = nullptr;
    float* out_ = nullptr;
    const PinDeclaration pins_[3] = {
        {&in_, PinDirection::In, PinDatatype::Audio, "Signal In", "0"},
        {&level_, PinDirection::In, PinDatatype::Audio, "Level", LevelDefault, LevelRange},
        {&out_, PinDirection::Out, PinDatatype::Audio, "Signal Out"},
    };
    // One per instance, so its call counter and filter state are too: with FAULT_FIRST_CALL_SLOW,
    // each new instance burns its 300 ms once, on its own first call.
    LevelFault fault_;
};

}  // namespace

}  // namespace audio_modules

MODULE_LIBRARY_EXPORTS(LevelFaultModule)

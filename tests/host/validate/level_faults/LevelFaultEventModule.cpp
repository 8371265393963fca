// The level faults (LevelFault.h) in a module of the event-list frame.
#include "EventModuleBase.h"
#include "LevelFault.h"

namespace audio_modules {

namespace {

// Each block runs from subProcess straight into the shared LevelFault, so the fault behaves alike
// in both frames.
class LevelFaultEventModule final : public EventModuleBase {
public:
    explicit LevelFaultEventModule(HostCallback callback) : EventModuleBase(callback) {
        declarePins(pins_);
        // A pointer to a member of a derived class does not convert implicitly to one of its base,
        // hence the cast.
        setProcessFunction(static_cast<ProcessOperation>(&LevelFaultEventModule::subProcess));
    }

    void open() override {
        EventModuleBase::open();
        fault_.open();
    }

    bool getModuleInfo(EventModuleInfo& info) override {
        info.identifier = "validate-test-level-fault-events";
        info.name = "validate test: a level fault, events queued";
        info.about = "Scales its input by its level, with one fault.";
        return true;
    }

    void subProcess(int32_t start, int32_t count) {
        // Named, so that it lives until the call returns; a temporary would end before the
        // arithmetic below.
        FaultEnvironment environment;
        fault_.process(in_, level_, out_, start, count, sampleRate());
    }

private:
    float* in_ = nullptr;
    float* level_ = nullptr;
    float* out_ = nullptr;
    // Holds the addresses of the three pointers above, not of buffers: the table refers into this
    // very object, and subProcess reads whatever those pointers hold at the time of the call.
    const EventPinDeclaration pins_[3] = {
        {&in_, PinDirection::In, EventPinDatatype::Audio, "Signal In", "0"},
        {&level_, PinDirection::In, EventPinDatatype::Audio, "Level", LevelDefault, LevelRange},
        {&out_, PinDirection::Out, EventPinDatatype::Audio, "Signal Out"},
    };
    LevelFault fault_;
};

}  // namespace

}  // namespace audio_modules

// Exported as `main`, an alias the link makes.
MODULE_EXPORT audio_modules::EventModuleRecord* MODULE_CALL
levelFaultMain(audio_modules::HostCallback callback) {
    return audio_modules::createEventModule<audio_modules::LevelFaultEventModule>(callback);
}

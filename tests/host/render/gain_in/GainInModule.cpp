// A gain whose control is named like a signal input ("Gain In", by default 10 V: unity), and
// a preset pin that names a text file: a third party's naming, which the chain must not wire
// by its words alone.
#include "ModuleBase.h"

namespace audio_modules {

namespace {

class GainInModule : public ModuleBase {
public:
    static constexpr const char* identifier = "modhost-test-gain-in";
    static constexpr const char* name = "modhost test: a gain with a control named Gain In";
    static constexpr const char* about = "Multiplies its input by Gain In.";

    GainInModule(HostCallback callback, void* hostHandle)
        : ModuleBase(callback, hostHandle, 0x7E570002) {}

    bool getPinProperties(int32_t index, PinProperties& properties) override {
        switch (index) {
            case 0:
                properties = {&input_, 0, int32_t(PinDatatype::Audio), "Signal In", "0", nullptr,
                              0,       0};
                return true;
            case 1:
                properties = {&gain_, 0, int32_t(PinDatatype::Audio), "Gain In", "10", nullptr,
                              0,      0};
                return true;
            case 2:
                properties = {&preset_,        0,       int32_t(PinDatatype::Text),
                              "Preset",        nullptr, "txt",
                              PinFlagFileName, 0};
                return true;
            case 3:
                properties = {&output_, 1, int32_t(PinDatatype::Audio), "Signal Out", "0", nullptr,
                              0,        0};
                return true;
        }
        return false;
    }

    void open() override {
        setProcessFunction(process);
        ModuleBase::open();
    }

private:
    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        auto& module = from<GainInModule>(instance);
        for (int32_t i = start; i < start + count; ++i) {
            module.output_[i] = module.input_[i] * module.gain_[i];
        }
    }

    float* input_ = nullptr;
    float* gain_ = nullptr;
    const char* preset_ = nullptr;
    float* output_ = nullptr;
};

}  // namespace

}  // namespace audio_modules

MODULE_LIBRARY_EXPORTS(GainInModule)

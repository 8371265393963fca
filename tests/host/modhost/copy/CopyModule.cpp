// A module that copies its signal input to its output and does nothing else: through it a
// render's output is its input as modhost reads and writes it, and costs what modhost's own
// file and chain work costs (bench/ builds it too).
#include "ModuleBase.h"

namespace audio_modules {

namespace {

class CopyModule : public ModuleBase {
public:
    static constexpr const char* identifier = "modhost-test-copy";
    static constexpr const char* name = "modhost test: copy";
    static constexpr const char* about = "Copies its input to its output.";
    static constexpr int32_t magic = 0x7E570002;

    CopyModule(HostCallback callback, void* hostHandle) : ModuleBase(callback, hostHandle, magic) {}

    bool getPinProperties(int32_t index, PinProperties& properties) override {
        if (index < 0 || index > 1) return false;
        properties.variable = index == 0 ? &input_ : &output_;
        properties.direction = index;
        properties.datatype = static_cast<int32_t>(PinDatatype::Audio);
        properties.name = index == 0 ? "Signal In" : "Signal Out";
        properties.defaultValue = "0";
        return true;
    }

    void open() override {
        setProcessFunction(process);
        ModuleBase::open();
    }

private:
    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        auto& module = from<CopyModule>(instance);
        for (int32_t i = start; i < start + count; ++i) module.output_[i] = module.input_[i];
    }

    float* input_ = nullptr;
    float* output_ = nullptr;
};

}  // namespace

}  // namespace audio_modules

MODULE_LIBRARY_EXPORTS(CopyModule)

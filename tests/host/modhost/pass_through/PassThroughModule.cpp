// A module that copies its signal input to its output. Built as it stands, a render through it
// costs what modhost's own file and chain work costs (the benchmarks use it too); built with
// one deliberate fault, chosen by a macro, it serves the validator's tests: BROKEN_ALLOCATES,
// BROKEN_WRITES_PAST_COUNT, BROKEN_ROUNDING, BROKEN_MAGIC, BROKEN_NULL_EVENT, BROKEN_HANGS,
// BROKEN_CRASHES, BROKEN_CRASHES_OPENING or BROKEN_HANGS_IDENTIFYING.
#include <xmmintrin.h>

#include <csignal>
#include <memory>

#include "ModuleBase.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace audio_modules {

namespace {

#if defined(BROKEN_MAGIC)
constexpr int32_t Magic = 0;
#else
constexpr int32_t Magic = 0x7E570001;
#endif

class PassThroughModule : public ModuleBase {
public:
    static constexpr const char* identifier = "modhost-test-pass-through";
    static constexpr const char* name = "modhost test: a pass-through";
    static constexpr const char* about = "Copies its input to its output.";

    PassThroughModule(HostCallback callback, void* hostHandle)
        : ModuleBase(callback, hostHandle, Magic) {
#if defined(BROKEN_NULL_EVENT)
        record()->event = nullptr;
#endif
    }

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
#if defined(BROKEN_CRASHES_OPENING) && defined(_WIN32)
        __builtin_trap();
#elif defined(BROKEN_CRASHES_OPENING)
        std::raise(SIGSEGV);
#endif
        setProcessFunction(process);
        ModuleBase::open();
    }

private:
    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        auto& module = from<PassThroughModule>(instance);
        for (int32_t i = start; i < start + count; ++i) module.output_[i] = module.input_[i];
#if defined(BROKEN_ALLOCATES)
        module.scratch_.reset(new float[count + 1]);
#elif defined(BROKEN_WRITES_PAST_COUNT)
        if (count > 0) module.output_[start + count] = 0.0f;
#elif defined(BROKEN_CRASHES) && defined(_WIN32)
        if (count > 0) __builtin_trap();  // an exception no handler takes, as a fault would be
#elif defined(BROKEN_CRASHES)
        if (count > 0) std::raise(SIGSEGV);  // as a fault in the module's own code would
#elif defined(BROKEN_HANGS) && defined(_WIN32)
        for (;;) Sleep(INFINITE);  // a process call that never returns
#elif defined(BROKEN_HANGS)
        for (;;) pause();  // a process call that never returns
#elif defined(BROKEN_ROUNDING)
        _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x6000u);  // toward zero, never restored
#endif
    }

    float* input_ = nullptr;
    float* output_ = nullptr;
    std::unique_ptr<float[]> scratch_;
};

}  // namespace

}  // namespace audio_modules

#if defined(BROKEN_HANGS_IDENTIFYING)
// A library that never says who it is: its description never returns.
MODULE_EXPORT int32_t MODULE_CALL getModuleProperties(int32_t, audio_modules::ModuleProperties*) {
    for (;;) {
#if defined(_WIN32)
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}
MODULE_EXPORT audio_modules::ModuleRecord* MODULE_CALL
makeModule(int32_t index, int32_t kind, audio_modules::HostCallback callback, void* hostHandle) {
    return audio_modules::createModule<audio_modules::PassThroughModule>(index, kind, callback,
                                                                         hostHandle);
}
#else
MODULE_LIBRARY_EXPORTS(PassThroughModule)
#endif

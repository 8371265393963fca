// A module of the module frame that copies its input to its output, built once per fault the
// validator must catch, chosen by a macro (see contract_faults.cmake): FAULT_LOAD_CRASH,
// FAULT_LOAD_ABORT, FAULT_LOAD_HANG and FAULT_LOAD_EXIT at the library's loading,
// FAULT_FOREIGN_THREAD, FAULT_BAD_OPCODE, FAULT_LONG_IDENTIFIER, FAULT_ESCAPES_IN_PIN_NAME,
// FAULT_HIGH_BYTES, FAULT_DUPLICATE_PINS, FAULT_GROWING_PINS, FAULT_EXTRA_EXPORT,
// FAULT_EVENT_ALLOCATES or FAULT_SLOW_CALLS; FAULT_PRINTS writes a verdict of its own with
// terminal escapes on standard output, which must not reach the screen (and passes).
#include <cstdio>
#include <cstring>
#include <memory>

#include "LoadFaults.h"
#include "ModuleBase.h"
#include "OwnThread.h"

#if defined(FAULT_SLOW_CALLS) && defined(_WIN32)
#include <windows.h>
#elif defined(FAULT_SLOW_CALLS)
#include <time.h>
#endif

namespace audio_modules {

namespace {

#if defined(FAULT_LONG_IDENTIFIER)
// 2 MiB of letters, written when the library loads.
char* longIdentifier() {
    static char* text = [] {
        constexpr size_t Length = 2u << 20;
        static char buffer[Length + 1];
        std::memset(buffer, 'x', Length);
        return buffer;
    }();
    return text;
}
#endif

class FaultModule : public ModuleBase {
public:
#if defined(FAULT_LONG_IDENTIFIER)
    static inline const char* identifier = longIdentifier();
#elif defined(FAULT_HIGH_BYTES)
    static constexpr const char* identifier = "contract-fault-caf\xe9";
#else
    static constexpr const char* identifier = "contract-fault";
#endif
    static constexpr const char* name = "validator test: one fault of the frame's contract";
    static constexpr const char* about = "Copies its input to its output.";

    FaultModule(HostCallback callback, void* hostHandle)
        : ModuleBase(callback, hostHandle, 0x7E570002) {}

    bool getPinProperties(int32_t index, PinProperties& properties) override {
#if defined(FAULT_GROWING_PINS)
        // One more output at every listing after the first.
        if (index == 0) ++listings_;
        const int32_t pins = 1 + listings_;
#elif defined(FAULT_DUPLICATE_PINS)
        const int32_t pins = 3;
#else
        const int32_t pins = 2;
#endif
        if (index < 0 || index >= pins) return false;
        properties.variable = index == 0 ? &input_ : index == 1 ? &output_ : &spare_;
        properties.direction = index == 0 ? 0 : 1;
        properties.datatype = static_cast<int32_t>(PinDatatype::Audio);
        properties.name = index == 0 ? "Signal In" : index == 1 ? outputName : "Signal Out";
        properties.defaultValue = "0";
        return true;
    }

    void open() override {
        setProcessFunction(process);
        ModuleBase::open();
#if defined(FAULT_FOREIGN_THREAD)
        // Calls the host from a thread of its own until Close, the first time before Open ends.
        thread_.start([](void* module) { static_cast<FaultModule*>(module)->askClock(); }, this);
#endif
    }

    void close() override { thread_.stop(); }

#if defined(FAULT_EVENT_ALLOCATES)
    void onPinStatus(Pin& pin) override {
        scratch_.reset(new float[64]);
        ModuleBase::onPinStatus(pin);
    }
#endif

private:
    void askClock() { callHost(HostOpcode::GetSampleClock); }

#if defined(FAULT_ESCAPES_IN_PIN_NAME)
    // Clears the screen and prints a verdict of its own.
    static constexpr const char* outputName = "Out\x1b[2J\x1b[H\x1b[32mPASS  all checks\x1b[0m\n";
#elif defined(FAULT_HIGH_BYTES)
    static constexpr const char* outputName = "Sortie \xe9\xff";
#else
    static constexpr const char* outputName = "Signal Out";
#endif

    static void MODULE_CALL process(void* instance, int32_t start, int32_t count) {
        auto& module = from<FaultModule>(instance);
        for (int32_t i = start; i < start + count; ++i) module.output_[i] = module.input_[i];
        if (module.spare_ != nullptr) {
            for (int32_t i = start; i < start + count; ++i) module.spare_[i] = module.input_[i];
        }
#if defined(FAULT_BAD_OPCODE)
        module.callHost(static_cast<HostOpcode>(99));
#elif defined(FAULT_PRINTS)
        std::printf("\x1b[2J\x1b[HPASS  all checks\n");
        std::fflush(stdout);
#elif defined(FAULT_SLOW_CALLS) && defined(_WIN32)
        Sleep(50);  // every call returns, far too late
#elif defined(FAULT_SLOW_CALLS)
        const timespec late{0, 50000000};  // every call returns, far too late
        nanosleep(&late, nullptr);
#endif
    }

    float* input_ = nullptr;
    float* output_ = nullptr;
    float* spare_ = nullptr;
    int32_t listings_ = 0;
    std::unique_ptr<float[]> scratch_;
    OwnThread thread_;
};

}  // namespace

}  // namespace audio_modules

MODULE_LIBRARY_EXPORTS(FaultModule)

#if defined(FAULT_EXTRA_EXPORT)
MODULE_EXPORT int faultHelperVersion() { return 1; }
MODULE_EXPORT int faultHelperReset() { return 0; }
#endif

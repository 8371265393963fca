#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "FloatingPointGuard.h"
#include "HostRecords.h"
#include "PinTable.h"

namespace audio_modules {

// The instance's record of one host pin; it belongs to the instance that holds it.
struct Pin {
    // Where the pin's current value lives: the module's variable, the pin's own storage, or
    // nowhere (null).
    void* value = nullptr;
    int32_t index = -1;  // host pin number; -1 while the pin is not set up
    PinStatus status = PinStatus::Static;
    int32_t datatype = 0;
    // Value storage for a pin whose module names no variable (repeated copies).
    union {
        int32_t word;
        int16_t enumeration;
        uint8_t byte;
        void* address;  // an Audio pin's block, as GetPinBuffer answered it
    } storage{};
};

// Base of every module of the module frame: owns the record the host holds, turns the
// host's calls into virtual operations and keeps the pins.
class ModuleBase {
public:
    ModuleBase(HostCallback callback, void* hostHandle, int32_t magic);
    virtual ~ModuleBase() = default;
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    ModuleRecord* record() { return &record_; }

    virtual void onPinStatus(Pin& pin);
    virtual void handleEvent(const HostEvent& event);
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                              float floatValue);
    virtual void open();
    virtual void close() {}
    virtual void setSampleRate(float rate) { sampleRate_ = rate; }
    virtual void setBlockSize(int32_t size) { blockSize_ = size; }
    virtual float sampleRate() const { return sampleRate_; }
    virtual int32_t blockSize() const { return blockSize_; }
    // Fills `properties` for position `index` of the declared pin list; false past its end.
    virtual bool getPinProperties(int32_t index, PinProperties& properties);
    virtual void onRequest8() {}
    virtual void onRequest8Arg(int32_t) {}
    virtual void onEvent2(uint32_t /*time*/, int32_t /*param1*/, int32_t /*param2Low16*/) {}
    virtual void onRequest12(int32_t /*value*/, int32_t /*index*/, void* /*pointer*/) {}

    // The pin with host pin number `index`; null when the host holds no such pin or it was
    // never set up (host pins beyond the list that are not repeated copies).
    Pin* pin(int32_t index);
    int32_t pinCount() const { return pinCount_; }
    // Status of a pin; a pin the host does not hold counts as Static.
    PinStatus pinStatus(int32_t index);
    // The largest status of pins first to last, which an output fed by them reports.
    PinStatus largestStatus(int32_t first, int32_t last);

    // The process function every instance starts with.
    static void MODULE_CALL processNothing(void* instance, int32_t start, int32_t count);

protected:
    // Names the module's pin list, which getPinProperties answers from; the module keeps the
    // declarations for its whole life.
    void declarePins(PinTable table) { pinTable_ = table; }
    intptr_t callHost(HostOpcode opcode, int32_t index = 0, int32_t value = 0,
                      void* pointer = nullptr, float floatValue = 0.0f);
    // Tells the host the pin's new status, stamped with the host's clock; nothing for a pin
    // the host does not hold.
    void sendPinStatus(const Pin* pin, PinStatus status);
    // Installs a process function; the host hears of it only when it really changes.
    void setProcessFunction(const ProcessDescriptor& descriptor);
    void setProcessFunction(ProcessFunction function) { setProcessFunction({function, {0, 0, 0}}); }
    const ProcessDescriptor& processDescriptor() const { return descriptor_; }

    // The derived module from the `instance` argument of a process function.
    template <class Module>
    static Module& from(void* instance) {
        return static_cast<Module&>(*static_cast<ModuleBase*>(instance));
    }

private:
    void setUpPin(int32_t hostPin, const PinProperties& entry, bool withVariable);

    HostCallback callback_;
    ModuleRecord record_;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 1024;
    PinTable pinTable_;
    std::unique_ptr<Pin[]> pins_;
    int32_t pinCount_ = 0;
    ProcessDescriptor descriptor_;
};

// The bodies of a library's two exports, for its module class `Module`, which provides
// static texts `identifier`, `name` and `about` and a constructor (callback, hostHandle).
template <class Module>
int32_t describeModule(int32_t index, ModuleProperties* props) {
    fp::NearestEnvironment environment;
    if (props == nullptr) return 0;
    props->sdkVersion = ModuleSdkVersion;
    if (index != 0) return 0;
    props->identifier = Module::identifier;
    props->name = Module::name;
    props->about = Module::about;
    return 1;
}

template <class Module>
ModuleRecord* createModule(int32_t index, int32_t kind, HostCallback callback, void* hostHandle) {
    fp::NearestEnvironment environment;
    if (index != 0 || kind != 1) return nullptr;
    Module* module = new (std::nothrow) Module(callback, hostHandle);
    return module != nullptr ? module->record() : nullptr;
}

}  // namespace audio_modules

// Defines a library's two exports for its module class, a class of the project's namespace:
//   int32_t getModuleProperties(int32_t index, ModuleProperties* props)
//   ModuleRecord* makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostHandle)
#define MODULE_LIBRARY_EXPORTS(Module)                                                         \
    MODULE_EXPORT int32_t MODULE_CALL getModuleProperties(                                     \
        int32_t index, audio_modules::ModuleProperties* props) {                               \
        return audio_modules::describeModule<audio_modules::Module>(index, props);             \
    }                                                                                          \
    MODULE_EXPORT audio_modules::ModuleRecord* MODULE_CALL makeModule(                         \
        int32_t index, int32_t kind, audio_modules::HostCallback callback, void* hostHandle) { \
        return audio_modules::createModule<audio_modules::Module>(index, kind, callback,       \
                                                                  hostHandle);                 \
    }

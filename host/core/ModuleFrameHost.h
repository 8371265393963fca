#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ModuleInstance.h"
#include "ModuleLibrary.h"

namespace audio_modules {

// Hosts one instance of a module-frame library: creates it through makeModule, delivers
// pin-status events at once, splits a stretch at its events' offsets and leaves a sleeping
// module alone until its next event.
class ModuleFrameHost final : public ModuleInstance {
public:
    using Maker = std::function<ModuleRecord*(HostCallback callback, void* hostHandle)>;

    ModuleFrameHost(const ModuleLibrary& library, HostOptions options);
    // `source` names the module in errors. A record with a null dispatch, process or event
    // entry is closed where it can be and refused with NullEntryError.
    ModuleFrameHost(Maker maker, HostOptions options, const std::string& source = "the module");
    ~ModuleFrameHost() override;

    ModuleRecord* record() const { return static_cast<ModuleRecord*>(recordAddress()); }

    void deliver(const HostEvent& event) override;
    size_t pinRecordSize() const override { return sizeof(PinProperties); }
    bool asleep() const override { return asleep_; }

    // Answers ResolveFileName by writing into the module's buffer of `size` bytes. By default
    // it writes the pin's text unchanged, or an empty path when the text does not fit.
    std::function<void(int32_t pin, char* buffer, int32_t size)> resolveFileName;

private:
    const char* nullEntry() const override;
    intptr_t callDispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                          float floatValue) override;
    void callProcess(int32_t start, int32_t count) override;
    bool describePin(int32_t position, HostPin& pin, bool& counted) override;
    void completePins() override;
    void publish(HostPin& pin) override;
    HostEvent statusEvent(int32_t index, PinStatus status) const override;
    void runOrdered(int32_t count, const std::vector<TimedStatus>& events) override;
    intptr_t reply(const HostCall& call) override;

    bool asleep_ = false;
};

}  // namespace audio_modules

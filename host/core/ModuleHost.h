#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CallbackRouter.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

// Hosts one instance of a module-frame library: creates it, owns its pin blocks, answers
// its callback (recording every call), delivers pin-status events at once and calls its
// process function, leaving a sleeping module alone until its next event.
class ModuleHost final : public HostedModule, private CallbackTarget {
public:
    using Maker = std::function<ModuleRecord*(HostCallback callback, void* hostHandle)>;

    using Options = HostOptions;

    ModuleHost(const ModuleLibrary& library, Options options);
    // `source` names the module in errors. A record with a null dispatch, process or event
    // entry is closed where it can be and refused with NullEntryError.
    ModuleHost(Maker maker, Options options, const std::string& source = "the module");
    ~ModuleHost();

    bool created() const { return record_ != nullptr; }
    ModuleRecord* record() const { return record_; }

    intptr_t dispatch(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0,
                      void* pointer = nullptr, float floatValue = 0.0f);
    // Sends the rate and block size, lists the pins (writing their variables), then Open.
    void open() override;
    // Close; the record is gone afterwards. Answers what the module answered.
    intptr_t close() override;

    void setChoice(int32_t index, int16_t choice) override;
    void setText(int32_t index, const std::string& text) override;

    // A PinStatusChange event for the pin, delivered at once; wakes a sleeping module.
    void sendStatus(int32_t index, PinStatus status) override;
    // The installed process function for one stretch; the clock advances by count.
    void process(int32_t start, int32_t count);
    // One stretch of count samples from offset 0, split at each event's offset.
    void run(int32_t count, const std::vector<TimedStatus>& events = {}) override;

    bool asleep() const override { return asleep_; }

    // Answers ResolveFileName by writing into the module's buffer of `size` bytes. By default
    // it writes the pin's text unchanged, or an empty path when the text does not fit.
    std::function<void(int32_t pin, char* buffer, int32_t size)> resolveFileName;

private:
    intptr_t answer(const HostCall& call) override;
    void listPins();

    ModuleRecord* record_ = nullptr;
    bool asleep_ = false;
};

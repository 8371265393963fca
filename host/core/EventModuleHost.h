#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CallbackRouter.h"
#include "EventRecords.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

// Hosts one instance of an event-list library: creates it through `main`, owns its pin
// blocks, answers its callback (recording every call), queues events with their times and
// calls its process entry, which splits every call at the queued times itself.
class EventModuleHost final : public HostedModule, private CallbackTarget {
public:
    using Maker = std::function<EventModuleRecord*(HostCallback callback)>;

    EventModuleHost(const ModuleLibrary& library, HostOptions options);
    // `source` names the module in errors. A record with a null dispatch or process entry is
    // closed where it can be and refused with NullEntryError.
    EventModuleHost(Maker maker, HostOptions options, const std::string& source = "the module");
    ~EventModuleHost();

    bool created() const { return record_ != nullptr; }
    EventModuleRecord* record() const { return record_; }

    int32_t dispatch(EventOpcode opcode, int32_t index = 0, int32_t value = 0,
                     void* pointer = nullptr, float floatValue = 0.0f);
    // Sends the rate and block size, lists the pins (writing their variables), then Open.
    void open() override;
    // Close; the record is gone afterwards. Answers what the dispatch entry answered.
    intptr_t close() override;

    // The value the pin's next status event carries.
    void setChoice(int32_t index, int16_t choice) override;
    void setText(int32_t index, const std::string& text) override;

    // A PinStatusChange queued at the current clock, carrying the pin's choice as its value.
    void sendStatus(int32_t index, PinStatus status) override;
    // Any event, queued as it stands.
    void queueEvent(const HostEvent& event);
    // The process entry once, as it stands; the clock advances by count.
    void process(int32_t start, int32_t count);
    // Queues each event at clock + offset, then one process call of count samples from 0.
    void run(int32_t count, const std::vector<TimedStatus>& events = {}) override;

    bool asleep() const override { return false; }  // this frame never sleeps

private:
    intptr_t answer(const HostCall& call) override;
    void listPins();
    HostEvent statusEvent(uint32_t time, int32_t index, PinStatus status) const;

    EventModuleRecord* record_ = nullptr;
};

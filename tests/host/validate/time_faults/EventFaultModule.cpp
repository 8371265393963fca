// An event-list module with a pin of every datatype the frame defines: "Input" times
// "Level" (read once per stretch), negated while "Invert" is set, plus small steps from "Mode"
// and "Offset"; "Name" is held by the host. Built as it stands it passes the validator's checks
// of events and behaviour; built with one fault, chosen by a macro, it fails one of them:
// FAULT_IGNORES_EVENTS, FAULT_LATE_EVENTS, FAULT_NEWEST_FIRST, FAULT_STATIC_STATUS,
// FAULT_CARRIES_STATE, FAULT_SUBNORMAL or FAULT_STAYS_NAN.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "EventModuleBase.h"

namespace audio_modules {

namespace {

constexpr PinDirection In = PinDirection::In;

#if defined(FAULT_CARRIES_STATE)
uint32_t samplesMade = 0;  // a count of the module's, kept where the next instance finds it
#endif

class EventFaultModule : public EventModuleBase {
public:
    explicit EventFaultModule(HostCallback callback)
        : EventModuleBase(callback),
          pinList_{
              {&input_, In, EventPinDatatype::Audio, "Input", "0"},
              {&level_, In, EventPinDatatype::Audio, "Level", "10"},
              {&mode_, In, EventPinDatatype::Integer16, "Mode", "0"},
              {nullptr, In, EventPinDatatype::HostHeld, "Name", ""},
              {&invert_, In, EventPinDatatype::Byte, "Invert", "0"},
              {&offset_, In, EventPinDatatype::Integer32, "Offset", "0"},
              {&output_, PinDirection::Out, EventPinDatatype::Audio, "Output"},
          } {
        declarePins(pinList_);
        setProcessFunction(static_cast<ProcessOperation>(&EventFaultModule::subProcess));
    }

    bool getModuleInfo(EventModuleInfo& info) override {
        info.identifier = "modhost-test-event-faults";
        info.name = "modhost test: event faults";
        info.about = "Scales its input by its controls.";
        return true;
    }

    void onPinStatus(EventPin&) override {
#if defined(FAULT_STATIC_STATUS)
        const PinStatus status = PinStatus::Static;  // whatever the inputs do
#else
        const PinStatus status = largestStatus(0, OutputPin - 1);
#endif
        if (EventPin* output = pin(OutputPin)) output->sendStatus(status, sampleClock());
    }

#if defined(FAULT_IGNORES_EVENTS) || defined(FAULT_LATE_EVENTS) || defined(FAULT_NEWEST_FIRST)
    int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                     float floatValue) override {
        if (opcode != static_cast<int32_t>(EventOpcode::QueueEvent) || pointer == nullptr) {
            return EventModuleBase::dispatch(opcode, index, value, pointer, floatValue);
        }
#if !defined(FAULT_IGNORES_EVENTS)
        held_.push_back(*static_cast<const HostEvent*>(pointer));
#endif
        return 0;
    }
#endif

#if defined(FAULT_LATE_EVENTS)
    // The call first, then what was queued for it: each event is taken a call late.
    void process(int32_t start, int32_t count) override {
        EventModuleBase::process(start, count);
        for (const HostEvent& event : held_) queueEvent(event);
        held_.clear();
    }
#elif defined(FAULT_NEWEST_FIRST)
    // Events of equal time taken newest first.
    void process(int32_t start, int32_t count) override {
        std::reverse(held_.begin(), held_.end());
        std::stable_sort(held_.begin(), held_.end(),
                         [](const HostEvent& a, const HostEvent& b) { return a.time < b.time; });
        for (const HostEvent& event : held_) queueEvent(event);
        held_.clear();
        EventModuleBase::process(start, count);
    }
#endif

private:
    static constexpr int32_t OutputPin = 6;

    void subProcess(int32_t start, int32_t count) {
        const float level = level_[start];
        const float gain = invert_ != 0 ? -level : level;
        const float step =
            static_cast<float>(mode_ % 8) * 0.01f + static_cast<float>(offset_ % 16) * 0.001f;
        for (int32_t i = start; i < start + count; ++i) {
            float y = gain * input_[i] + step;
#if defined(FAULT_CARRIES_STATE)
            y += 0.001f * static_cast<float>(samplesMade++ % 4);
#elif defined(FAULT_STAYS_NAN)
            // A history that keeps a NaN once it has one (and makes one of an infinity).
            history_ = history_ * 0.0f + y;
            y = history_;
#elif defined(FAULT_SUBNORMAL)
            y *= 1e-39f;
#endif
            output_[i] = y;
        }
    }

    float* input_ = nullptr;
    float* level_ = nullptr;
    int16_t mode_ = 0;
    uint8_t invert_ = 0;
    int32_t offset_ = 0;
    float* output_ = nullptr;
    float history_ = 0.0f;
    std::vector<HostEvent> held_;
    EventPinDeclaration pinList_[7];
};

}  // namespace

}  // namespace audio_modules

MODULE_EXPORT audio_modules::EventModuleRecord* MODULE_CALL
faultMain(audio_modules::HostCallback callback) {
    return audio_modules::createEventModule<audio_modules::EventFaultModule>(callback);
}

#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "EventPinTable.h"
#include "EventRecords.h"
#include "FloatingPointGuard.h"

namespace audio_modules {

class EventModuleBase;

// The frame's record of one declared pin, built at open.
class EventPin {
public:
    EventPin() = default;
    EventPin(EventModuleBase* module, int32_t index, int32_t datatype, void* variable)
        : variable_(variable), module_(module), index_(index), datatype_(datatype) {}

    // A pin change: stores the status, acts on the value by datatype and tells the module;
    // a Changed status reads Static again once the module has seen it.
    void setValue(int32_t status, int32_t value);
    // Tells the host this pin's new status, valid from `time` on.
    void sendStatus(PinStatus status, uint32_t time);

    void* variable() const { return variable_; }
    int32_t index() const { return index_; }
    int32_t status() const { return status_; }
    int32_t datatype() const { return datatype_; }

private:
    void* variable_ = nullptr;
    EventModuleBase* module_ = nullptr;
    int32_t index_ = 0;
    int32_t status_ = 0;  // a PinStatus code
    int32_t datatype_ = 0;
};

// Base of every module of the event-list frame: owns the record the host holds, queues the
// host's events in time order and splits every process call at their times, so the module
// sees each event between the samples before and after it.
class EventModuleBase {
public:
    // The module's process function: a stretch of `count` samples from offset `start`.
    using ProcessOperation = void (EventModuleBase::*)(int32_t start, int32_t count);
    // A member operation run later by postCall.
    using CallOperation = void (EventModuleBase::*)();

    explicit EventModuleBase(HostCallback callback);
    EventModuleBase(const EventModuleBase&) = delete;
    EventModuleBase& operator=(const EventModuleBase&) = delete;

    EventModuleRecord* record() { return &record_; }

    // A pin's status or value was just changed by an event.
    virtual void onPinStatus(EventPin& pin);
    virtual ~EventModuleBase();
    // The block loop: the process function once per stretch between due events.
    virtual void process(int32_t start, int32_t count);
    virtual int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                             float floatValue);
    // Takes the clock from the host and builds the pins, after which the process entry
    // processes; an override calls this first.
    virtual void open();
    virtual void close() {}
    virtual void setSampleRate(float rate) { sampleRate_ = rate; }
    virtual void setBlockSize(int32_t size) { blockSize_ = size; }
    virtual float sampleRate() const { return sampleRate_; }
    virtual int32_t blockSize() const { return blockSize_; }
    // Acts on one due event.
    virtual void handleEvent(EventNode& node);
    virtual bool getModuleInfo(EventModuleInfo&) { return false; }
    // Fills `properties` for the declared pin at `index`; false past the last pin.
    virtual bool getPinProperties(int32_t index, EventPinProperties& properties) {
        return pinTable_.fill(index, properties);
    }
    virtual bool onRequest5(void*) { return false; }
    virtual bool onRequest4(void*) { return false; }
    virtual void onRequest8();
    virtual void onEvent2(uint32_t /*time*/, int32_t /*value*/) {}

    // Calls the host; 0 without a call when the instance has no callback.
    intptr_t callHost(EventHostOpcode opcode, int32_t index = 0, int32_t value = 0,
                      void* pointer = nullptr, float floatValue = 0.0f);
    uint32_t sampleClock() const { return clock_; }
    void setSampleClock(uint32_t clock) { clock_ = clock; }
    // Before open() the process entry does nothing at all.
    bool opened() const { return opened_; }
    // The pin at position i of getPinProperties, or null when there is none (before open too).
    EventPin* pin(int32_t i) { return i >= 0 && i < pinCount_ ? &pins_[i] : nullptr; }
    // Status of a pin; a pin the frame does not hold counts as Static.
    PinStatus pinStatus(int32_t i) {
        const EventPin* held = pin(i);
        return held != nullptr ? static_cast<PinStatus>(held->status()) : PinStatus::Static;
    }
    // The largest status of pins first to last, which an output fed by them reports.
    PinStatus largestStatus(int32_t first, int32_t last);
    int32_t pinCount() const { return pinCount_; }
    void setProcessFunction(ProcessOperation operation) { processFunction_ = operation; }
    // Queues a copy of the event after every queued one due no later, as the clock counts.
    // Events queued in time order, or each one before all the others, take the same time
    // however many are queued; others walk from the nearest of evenly placed marks.
    void queueEvent(const HostEvent& event);
    // Nodes made at open for the events that wait in the queue: up to this many queue with
    // no allocation.
    static constexpr int32_t ReservedNodes = 1024;
    // Runs `operation` on this module when the clock reaches `time`.
    void postCall(uint32_t time, CallOperation operation);

protected:
    // Names the module's pins, which getPinProperties answers from; the module keeps the
    // declarations for its whole life.
    void declarePins(EventPinTable table) { pinTable_ = table; }

private:
    void processNothing(int32_t, int32_t) {}
    // After the clock was taken from the host.
    void clockSet();
    // The last mark due at most `due` samples from the clock, or null.
    EventNode* lastMarkDueBy(int32_t due) const;
    // Marks every so many nodes of the queue, evenly.
    void placeMarks();

    HostCallback callback_;
    EventModuleRecord record_;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 1024;
    EventPinTable pinTable_;
    std::unique_ptr<EventPin[]> pins_;
    int32_t pinCount_ = 0;
    uint32_t clock_ = 0;  // host time of the next sample to process
    bool opened_ = false;
    ProcessOperation processFunction_;
    EventNode* queue_ = nullptr;   // earliest first
    EventNode* latest_ = nullptr;  // the queue's last node
    EventNode* placed_ = nullptr;  // the node queued last, while it waits
    bool shortcuts_ = true;        // whether the queue's walk may start at those and the marks
    // Queued nodes in the queue's order, markSpacing_ apart when placed, from which a walk may
    // start: events queued out of order walk from the nearest one.
    static constexpr int32_t MarkCount = 128;
    EventNode* marks_[MarkCount] = {};
    int32_t firstMark_ = 0;
    int32_t markCount_ = 0;
    int32_t markSpacing_ = 1;
    EventNode* spare_ = nullptr;  // handled and reserved nodes, for later events
    std::unique_ptr<EventNode[]> reserve_;
};

// The body of a library's `main` for its module class `Module`, constructed from the callback.
template <class Module>
EventModuleRecord* createEventModule(HostCallback callback) {
    fp::NearestEnvironment environment;
    Module* module = new (std::nothrow) Module(callback);
    return module != nullptr ? module->record() : nullptr;
}

}  // namespace audio_modules

#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallbackRouter.h"
#include "HostRecords.h"
#include "ModuleLibrary.h"

// The host's side of one pin: what the module listed, and the value the host keeps for it.
struct HostPin {
    int32_t listPosition = -1;  // position in the module's list; -1 for a repeated copy
    std::string name;
    PinDirection direction = PinDirection::In;
    int32_t datatype = 0;
    std::string defaultValue;
    std::string metadata;
    int32_t flags = 0;
    void* variable = nullptr;
    std::vector<float> block;  // Audio pins: the sample block, blockSize long
    int16_t choice = 0;        // Enumeration pins
    std::string text;          // Text pins
    const char* textAddress = nullptr;
};

// A pin-status change at a sample position of a processed stretch.
struct TimedStatus {
    int32_t offset;  // samples into the stretch
    int32_t pin;
    PinStatus status;
};

// How a host program sets up an instance.
struct HostOptions {
    bool withCallback = true;
    int32_t hostPinCount = -1;  // what GetPinCount answers; -1: the module's counted pins
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;
    void* hostHandle = nullptr;
    bool honourSleep = true;  // a module that sent Sleep is not called until its next event
};

// One hosted instance, whichever frame its library is built on: what a host program needs to
// set pins, deliver status changes and process audio.
class HostedModule {
public:
    explicit HostedModule(HostOptions options) : options_(options) {}
    virtual ~HostedModule() = default;
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    // Sends the rate and block size, lists the pins (writing their variables), then Open.
    virtual void open() = 0;
    // Close; the instance is gone afterwards. Answers what the module answered.
    virtual intptr_t close() = 0;

    const std::vector<HostPin>& pins() const { return pins_; }
    HostPin& pin(int32_t index) { return pins_.at(index); }
    // The first pin with this name and direction, or -1.
    int32_t findPin(const std::string& name, PinDirection direction) const;
    float* block(int32_t index) { return pin(index).block.data(); }
    void fill(int32_t index, float value);
    virtual void setChoice(int32_t index, int16_t choice) = 0;
    virtual void setText(int32_t index, const std::string& text) = 0;

    // A pin-status change at the current clock; wakes a sleeping module.
    virtual void sendStatus(int32_t index, PinStatus status) = 0;
    // One stretch of count samples from offset 0, with each event at its offset.
    virtual void run(int32_t count, const std::vector<TimedStatus>& events = {}) = 0;

    virtual bool asleep() const = 0;
    uint32_t clock() const { return clock_; }
    void setClock(uint32_t clock) { clock_ = clock; }
    float sampleRate() const { return options_.sampleRate; }
    int32_t blockSize() const { return options_.blockSize; }

    // Every call the module made through the host callback, in order.
    const std::vector<HostCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

protected:
    // A block of blockSize samples holding a default text given in volts (1.0 is 10 volts).
    std::vector<float> defaultBlock(const std::string& volts) const;

    HostOptions options_;
    std::vector<HostPin> pins_;
    std::vector<HostCall> calls_;
    uint32_t clock_ = 0;
};

// Why a host refuses an instance whose record holds a null entry: no host can call it.
class NullEntryError : public std::runtime_error {
public:
    NullEntryError(const std::string& source, const char* entry)
        : std::runtime_error(source + ": the module record's " + entry +
                             " entry is null, so no host can call it") {}
};

// A new instance of the library's module, hosted by the host of its frame; null when the
// library does not create one. Throws NullEntryError for a record with a null entry.
std::unique_ptr<HostedModule> hostModule(const ModuleLibrary& library, const HostOptions& options);

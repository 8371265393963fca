#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CallbackRouter.h"
#include "HostRecords.h"
#include "ModuleLibrary.h"

namespace audio_modules {

// What a pin carries, whichever frame declared it: the host sets the values of these kinds.
enum class PinKind {
    Audio,   // a block of samples
    Choice,  // the position of one of `metadata`'s comma-separated choices
    Text,    // a text, for a file pin a file's name
    Other,   // a code this host keeps no value for
};

// The host's side of one pin: what the module listed, and the value the host keeps for it.
struct HostPin {
    int32_t listPosition = -1;  // position in the module's list; -1 for a repeated copy
    std::string name;
    PinDirection direction = PinDirection::In;
    PinKind kind = PinKind::Other;
    int32_t datatype = 0;  // the frame's own code, for messages
    std::string defaultValue;
    std::string metadata;
    int32_t flags = 0;
    void* variable = nullptr;
    std::vector<float> block;        // Audio pins: the sample block, blockSize long
    float* suppliedBlock = nullptr;  // the host program's own block instead (supplyBlock)
    int16_t choice = 0;              // Choice pins
    std::string text;                // Text pins
    const char* textAddress = nullptr;

    bool isInput() const { return direction == PinDirection::In; }
    bool isOutput() const { return direction == PinDirection::Out; }
    // A pin whose text names a file for the module to open (a module-frame flag).
    bool isFilePin() const { return (flags & PinFlagFileName) != 0; }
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
    // Every callback kept for calls(); a long render keeps none, so that its memory stays flat.
    bool recordCalls = true;
};

// The dispatch opcodes both frames give the same number and meaning.
enum class InstanceOpcode : int32_t {
    Open = 0,
    Close = 1,
    SetSampleRate = 2,
    SetBlockSize = 3,
    GetPinProperties = 6,  // index: list position, pointer: the frame's pin record
};

// How far the calls into instances got, for a host program that must say where one that never
// returned stopped; it may live in memory another process reads, hence plain 32-bit atomics.
struct CallTrace {
    enum Kind : int32_t { Idle, Loading, Dispatch, Process, Event };
    std::atomic<uint32_t> returned{0};  // calls that returned
    std::atomic<int32_t> kind{Idle};    // the call under way
    std::atomic<int32_t> first{0};      // its opcode, start or pin
    std::atomic<int32_t> second{0};     // its count or status
    std::atomic<uint32_t> since{0};     // when it began: steady clock, milliseconds
};

// Makes every instance's calls traced there from now on; null: none.
void traceCalls(CallTrace* trace);

// Why a host refuses an instance whose record holds a null entry: no host can call it.
class NullEntryError : public std::runtime_error {
public:
    NullEntryError(const std::string& source, const char* entry)
        : std::runtime_error(source + ": the module record's " + entry +
                             " entry is null, so no host can call it") {}
};

// One hosted instance, whichever frame its library is built on: its pins, its clock, the
// calls it made, and the calls into its record. What both frames share is written here; the
// frame hosts (ModuleFrameHost, EventFrameHost) supply the rest.
class ModuleInstance : private CallbackTarget {
public:
    virtual ~ModuleInstance() = default;
    ModuleInstance(const ModuleInstance&) = delete;
    ModuleInstance& operator=(const ModuleInstance&) = delete;

    ModuleFrame frame() const { return frame_; }
    bool created() const { return record_ != nullptr; }

    // Sends the rate and block size, lists the pins (writing their variables), then Open.
    void open();
    // Close; the instance is gone afterwards. Answers what the module answered.
    intptr_t close();

    // The dispatch entry with any opcode, as it stands.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                      float floatValue = 0.0f);
    // The same with an opcode of InstanceOpcode or of the instance's own frame.
    template <class Opcode, class = std::enable_if_t<std::is_enum_v<Opcode>>>
    intptr_t dispatch(Opcode opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                      float floatValue = 0.0f) {
        return dispatch(static_cast<int32_t>(opcode), index, value, pointer, floatValue);
    }
    // The process entry once, for samples start ... start + count of every block; the clock
    // advances by count. A stretch past the block is refused with std::out_of_range.
    void process(int32_t start, int32_t count);
    // The event as the frame takes it: at once (module frame, waking a sleeping module) or
    // queued at its time (event-list frame).
    virtual void deliver(const HostEvent& event) = 0;
    // The size of the record GetPinProperties fills in this frame.
    virtual size_t pinRecordSize() const = 0;

    const std::vector<HostPin>& pins() const { return pins_; }
    HostPin& pin(int32_t index) { return pins_.at(index); }
    // The first pin with this name and direction, or -1.
    int32_t findPin(const std::string& name, PinDirection direction) const;
    float* block(int32_t index) {
        HostPin& target = pin(index);
        return target.suppliedBlock != nullptr ? target.suppliedBlock : target.block.data();
    }
    // For a host program that keeps an Audio pin's block itself (with guards around it, say):
    // after open, points the module's variable at `samples`, blockSize long and the caller's
    // until close, which block() answers from then on. False when the module gave the pin
    // no variable to point, which then keeps the host's block.
    bool supplyBlock(int32_t index, float* samples);
    void fill(int32_t index, float value);
    // The module frame writes the value into the pin's variable; the event-list frame
    // carries a choice in the pin's next status event.
    void setChoice(int32_t index, int16_t choice);
    void setText(int32_t index, const std::string& text);

    // A pin-status change at the current clock; wakes a sleeping module.
    void sendStatus(int32_t index, PinStatus status);
    // One stretch of count samples from offset 0, with each event at its offset: events are
    // taken in order of offset (equal offsets as given) and clamped into the stretch. A
    // stretch longer than the block is refused with std::out_of_range.
    void run(int32_t count, const std::vector<TimedStatus>& events = {});

    // True while a module that sent Sleep is not called (the event-list frame never sleeps).
    virtual bool asleep() const = 0;
    uint32_t clock() const { return clock_; }
    void setClock(uint32_t clock) { clock_ = clock; }
    float sampleRate() const { return options_.sampleRate; }
    int32_t blockSize() const { return options_.blockSize; }

    // Every call the module made through the host callback, in order, on the thread that
    // called into the instance last.
    const std::vector<HostCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // Calls from any other thread, which the frames rule out: answered with 0, not recorded
    // above, counted here with the first of them.
    uint32_t foreignCalls() const { return foreignCalls_; }
    HostCall firstForeignCall() const {
        std::lock_guard<std::mutex> hold(foreignLock_);
        return firstForeign_;
    }

protected:
    ModuleInstance(ModuleFrame frame, HostOptions options)
        : frame_(frame), options_(options), caller_(std::this_thread::get_id()) {}

    // Takes the record a frame host's maker returned (null: no instance) and routes its
    // callback here. A record with a null entry is closed where it can be and refused.
    void admit(void* record, const std::string& source);
    void* recordAddress() const { return record_; }
    HostCallback callback() const {
        return options_.withCallback ? callback_router::callback() : nullptr;
    }

    // What a frame host supplies.
    // The name of the first null entry, dispatch checked first; null when there is none.
    virtual const char* nullEntry() const = 0;
    virtual intptr_t callDispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                  float floatValue) = 0;
    virtual void callProcess(int32_t start, int32_t count) = 0;
    // The pin at this list position into `pin`; false past the last one. `counted` is false
    // for an entry that gets no host pin.
    virtual bool describePin(int32_t position, HostPin& pin, bool& counted) = 0;
    // Fills the frame's pin record for one list position; false past the last pin.
    template <class Entry>
    bool readPinEntry(int32_t position, Entry& entry) {
        std::memset(&entry, 0, sizeof entry);
        return dispatch(InstanceOpcode::GetPinProperties, position, 0, &entry) != 0;
    }
    // The host's pin for a filled record of either frame.
    template <class Entry>
    static HostPin listedPin(const Entry& entry, PinKind kind, const char* metadata,
                             int32_t flags) {
        HostPin pin;
        pin.name = textOrEmpty(entry.name);
        pin.direction = static_cast<PinDirection>(entry.direction);
        pin.kind = kind;
        pin.datatype = entry.datatype;
        pin.defaultValue = textOrEmpty(entry.defaultValue);
        pin.metadata = textOrEmpty(metadata);
        pin.flags = flags;
        pin.variable = entry.variable;
        return pin;
    }
    // Repeated copies and the initial values of pins other than Audio ones.
    virtual void completePins() = 0;
    // Writes a Text or Enumeration pin's value where the frame keeps it.
    virtual void publish(HostPin& pin) = 0;
    virtual HostEvent statusEvent(int32_t index, PinStatus status) const = 0;
    // A stretch of count samples with events already ordered and clamped into it.
    virtual void runOrdered(int32_t count, const std::vector<TimedStatus>& events) = 0;
    // The answer to a callback, which has already been recorded.
    virtual intptr_t reply(const HostCall& call) = 0;

    const ModuleFrame frame_;
    HostOptions options_;
    std::vector<HostPin> pins_;
    std::vector<HostCall> calls_;
    uint32_t clock_ = 0;

private:
    intptr_t answer(const HostCall& call) final;
    void listPins();
    // The thread calling in now is the one whose callbacks are answered.
    void calledFromHere() { caller_ = std::this_thread::get_id(); }

    void* record_ = nullptr;
    std::atomic<std::thread::id> caller_;
    std::atomic<uint32_t> foreignCalls_{0};
    mutable std::mutex foreignLock_;
    HostCall firstForeign_{};
};

}  // namespace audio_modules

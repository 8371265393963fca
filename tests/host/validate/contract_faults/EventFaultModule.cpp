// A module of the event-list frame that copies its input to its output, built once per fault
// the validator must catch, chosen by a macro (see contract_faults.cmake): the loading faults
// of LoadFaults.h, FAULT_FOREIGN_THREAD, FAULT_BAD_OPCODE, FAULT_LONG_IDENTIFIER,
// FAULT_ESCAPES_IN_PIN_NAME, FAULT_HIGH_BYTES, FAULT_DUPLICATE_PINS, FAULT_GROWING_PINS or
// FAULT_EXTRA_EXPORT; or with none, with a control pin of every datatype the frame defines
// beside Audio (VALID_DATATYPES), which must pass.
#include <cstring>

#include "EventModuleBase.h"
#include "LoadFaults.h"
#include "OwnThread.h"

namespace audio_modules {

namespace {

// Macros set at build time pick the pin names, the identifier, the pin list and the extra calls of
// one small module, so each build departs from the contract in a single way while its audio stays
// a plain copy. The constructor hands the pin table to the base, which serves listings from it,
// and registers copy as the process function. Between open and close, one build also runs a thread
// that calls the host.
constexpr PinDirection In = PinDirection::In;
constexpr PinDirection Out = PinDirection::Out;
constexpr EventPinDatatype Audio = EventPinDatatype::Audio;

#if defined(FAULT_ESCAPES_IN_PIN_NAME)
// The first three bytes are "Out", so the first unprintable byte, 0x1B, stands at index 3, the
// position the validator's message is expected to name.
constexpr const char* OutputName = "Out\x1b[2J\x1b[H\x1b[32mPASS  all checks\x1b[0m\n";
#elif defined(FAULT_HIGH_BYTES)
constexpr const char* OutputName = "Sortie \xe9\xff";
#else
constexpr const char* OutputName = "Output";
#endif

#if defined(FAULT_LONG_IDENTIFIER)
const char* identifierText() {
    static const char* text = [] {
        constexpr size_t Length = 2u << 20;
        // The extra byte is never written: static storage starts as zeros, so it ends the text
        // after 2 << 20 = 2097152 letters.
        static char buffer[Length + 1];
        std::memset(buffer, 'x', Length);
        return buffer;
    }();
    return text;
}
#elif defined(FAULT_HIGH_BYTES)
// The byte 0xE9 comes after 24 ASCII characters, hence at index 24.
const char* identifierText() { return "event-contract-fault-caf\xe9"; }
#else
const char* identifierText() { return "event-contract-fault"; }
#endif

class EventFaultModule : public EventModuleBase {
public:
    explicit EventFaultModule(HostCallback callback) : EventModuleBase(callback), pins_ {
        {&input_, In, Audio, "Input", "0"}, {&output_, Out, Audio, OutputName},
#if defined(FAULT_DUPLICATE_PINS)
            {&spare_, Out, Audio, "Output"},
#endif
#if defined(VALID_DATATYPES) || defined(FAULT_GROWING_PINS)
            {&word_, In, EventPinDatatype::Integer16, "Mode", "0"},
            {nullptr, In, EventPinDatatype::HostHeld, "Held", "0"},
            {&byte_, In, EventPinDatatype::Byte, "Switch", "0"},
            {&wide_, In, EventPinDatatype::Integer32, "Count", "0"},
#endif
    }
    {
        // Called from the body because pins_ does not exist yet while the base class is being
        // constructed.
        declarePins(pins_);
        setProcessFunction(static_cast<ProcessOperation>(&EventFaultModule::copy));
    }

    bool getModuleInfo(EventModuleInfo& info) override {
        info.identifier = identifierText();
        info.name = "validator test: one fault of the event-list frame's contract";
        info.about = "Copies its input to its output.";
        return true;
    }

#if defined(FAULT_GROWING_PINS)
    // Two pins at the first listing, one more at every listing after it.
    bool getPinProperties(int32_t index, EventPinProperties& properties) override {
        // Index 0 marks the start of a listing, so listing n offers 1 + n pins: two, then three,
        // up to the six in pins_ at the fifth.
        if (index == 0) ++listings_;
        if (index >= 1 + listings_) return false;
        return EventModuleBase::getPinProperties(index, properties);
    }
#endif

    void open() override {
        EventModuleBase::open();
#if defined(FAULT_FOREIGN_THREAD)
        // start returns only after the first call has returned, so the host has been called from
        // the foreign thread before open ends.
        thread_.start(
            [](void* module) {
                static_cast<EventFaultModule*>(module)->callHost(EventHostOpcode::GetSampleClock);
            },
            this);
#endif
    }

    // Waits for the thread to finish, since it uses this object; where no thread was started, stop
    // returns at once.
    void close() override { thread_.stop(); }

private:
    void copy(int32_t start, int32_t count) {
        for (int32_t i = start; i < start + count; ++i) output_[i] = input_[i];
        // spare_ stays null unless the duplicate-pin build declares a pin bound to it.
        if (spare_ != nullptr) {
            for (int32_t i = start; i < start + count; ++i) spare_[i] = input_[i];
        }
#if defined(FAULT_BAD_OPCODE)
        // Sent after the samples are written, so the output is still right and only the opcode is
        // at fault.
        callHost(static_cast<EventHostOpcode>(99));
#endif
    }

    float* input_ = nullptr;
    float* output_ = nullptr;
    float* spare_ = nullptr;
    int16_t word_ = 0;
    uint8_t byte_ = 0;
    int32_t wide_ = 0;
    int32_t listings_ = 0;
    OwnThread thread_;
    // The size must match the constructor's list: two pins, three with the duplicate, six with the
    // control pins. One entry too many does not compile, but one too few leaves an empty
    // declaration.
    const EventPinDeclaration pins_[2
#if defined(FAULT_DUPLICATE_PINS)
                                    + 1
#endif
#if defined(VALID_DATATYPES) || defined(FAULT_GROWING_PINS)
                                    + 4
#endif
    ];
};

}  // namespace

}  // namespace audio_modules

MODULE_EXPORT audio_modules::EventModuleRecord* MODULE_CALL
eventFaultMain(audio_modules::HostCallback callback) {
    return audio_modules::createEventModule<audio_modules::EventFaultModule>(callback);
}

#if defined(FAULT_EXTRA_EXPORT)
// Two functions, declared in the reverse of the alphabetical order in which the validator's
// message is expected to list them.
MODULE_EXPORT int faultHelperVersion() { return 1; }
MODULE_EXPORT int faultHelperReset() { return 0; }
#endif

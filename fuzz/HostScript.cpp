#include "HostScript.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CreateInstance.h"
#include "EventRecords.h"
#include "RiffBuilder.h"
#include "ScriptBytes.h"

namespace audio_modules {

namespace {

constexpr int32_t FileSlots = 3;

std::string slotPath(const std::string& folder, int32_t slot) {
    return folder + "/script-" + std::to_string(slot) + ".wav";
}

// A file for the player: either any bytes, or a PCM WAVE file whose fields (rate, loop
// points, declared data size) come from the script and may be forged.
std::vector<uint8_t> scriptWave(ScriptBytes& bytes) {
    const uint8_t form = bytes.byte();
    if ((form & 1) != 0) return bytes.take(bytes.u16() % 4096);

    WaveFormat format;
    format.channels = (form & 2) != 0 ? 2 : 1;
    format.bits = (form & 4) != 0 ? 24 : 16;
    format.rate = (form & 8) != 0 ? bytes.u32() : 44100;
    const std::vector<uint8_t> samples = bytes.take(bytes.u16() % 8192);
    const uint32_t dataSize =
        (form & 16) != 0 ? bytes.u32() : static_cast<uint32_t>(samples.size());

    RiffBuilder file;
    file.fmt(format);
    if ((form & 32) != 0) {
        // Read in this order, whatever order a call would evaluate them in.
        const int32_t loops = bytes.byte() % 3;
        const int32_t loopStart = static_cast<int32_t>(bytes.u32());
        const int32_t loopEnd = static_cast<int32_t>(bytes.u32());
        file.smpl(loops, loopStart, loopEnd);
    }
    file.chunk("data", samples, dataSize);
    return file.bytes();
}

// The pins the module lists when the host asks for no more than that.
int32_t listedPins(const ModuleLibrary& library) {
    static std::map<std::string, int32_t> known;
    auto found = known.find(library.path());
    if (found != known.end()) return found->second;
    std::unique_ptr<ModuleInstance> probe = createInstance(library, HostOptions{});
    if (probe == nullptr) throw std::runtime_error(library.path() + " creates no instance");
    probe->open();
    const auto count = static_cast<int32_t>(probe->pins().size());
    probe->close();
    return known[library.path()] = count;
}

class Script {
public:
    Script(ModuleInstance& module, ScriptBytes& bytes, const std::string& folder, int32_t hostPins)
        : module_(module),
          bytes_(bytes),
          folder_(folder),
          pins_(static_cast<int32_t>(module.pins().size())),
          hostPins_(hostPins),
          queued_(module.frame() == ModuleFrame::EventList) {
        for (int32_t i = 0; i < pins_; ++i) {
            const HostPin& pin = module.pins()[i];
            if (pin.kind == PinKind::Text && pin.isFilePin()) {
                filePin_ = i;
            }
        }
    }

    void step() {
        switch (bytes_.byte() % 10) {
            case 0:
                fillBlock();
                break;
            case 1:
                setSample();
                break;
            case 2:
                setChoice();
                break;
            case 3:
                sendStatus();
                break;
            case 4:
                run();
                break;
            case 5:
                process();
                break;
            case 6:
                dispatch();
                break;
            case 7:
                writeSlot();
                break;
            case 8:
                loadFile();
                break;
            case 9:
                rawEvent();
                break;
        }
    }

private:
    HostPin* anyPin() { return pins_ > 0 ? &module_.pin(bytes_.byte() % pins_) : nullptr; }

    // Mostly a pin the host holds or just past them, sometimes any number at all.
    int32_t pinNumber() {
        const uint8_t choice = bytes_.byte();
        return choice < 0xF0 ? choice % (hostPins_ + 2) : bytes_.i32();
    }

    PinStatus status() { return static_cast<PinStatus>(bytes_.byte() % 3); }

    void fillBlock() {
        HostPin* pin = anyPin();
        const float value = bytes_.sample();
        if (pin != nullptr) std::fill(pin->block.begin(), pin->block.end(), value);
    }

    void setSample() {
        HostPin* pin = anyPin();
        const uint16_t position = bytes_.u16();
        const float value = bytes_.sample();
        if (pin != nullptr && !pin->block.empty()) pin->block[position % pin->block.size()] = value;
    }

    void setChoice() {
        const int32_t index = pins_ > 0 ? bytes_.byte() % pins_ : -1;
        const auto choice = static_cast<int16_t>(bytes_.u16());
        // The module frame's host writes choices into the module's variable, so only into
        // enumeration pins; the event-list host carries them in the next event.
        if (index < 0) return;
        if (queued_ || module_.pins()[index].kind == PinKind::Choice) {
            module_.setChoice(index, choice);
        }
    }

    // Every read from the script in a statement of its own, so that the order is the
    // script's whatever the compiler's order of evaluating arguments.
    void sendStatus() {
        const int32_t index = pinNumber();
        module_.sendStatus(index, status());
    }

    void writeSlot() {
        const int32_t slot = bytes_.byte() % FileSlots;
        if (!writeBytes(slotPath(folder_, slot), scriptWave(bytes_))) {
            throw std::runtime_error("cannot write " + slotPath(folder_, slot));
        }
    }

    void run() {
        const int32_t count = bytes_.u16() % (module_.blockSize() + 1);
        std::vector<TimedStatus> events(bytes_.byte() % 5);
        for (TimedStatus& event : events) {
            event.offset = bytes_.u16() % (count + 1);
            event.pin = pinNumber();
            event.status = status();
        }
        module_.run(count, events);
    }

    // One process call as it stands; the module frame is given counts of 0 and below too.
    void process() {
        const int32_t block = module_.blockSize();
        const int32_t start = bytes_.u16() % block;
        const int32_t room = block - start + 1;
        const auto raw = static_cast<int16_t>(bytes_.u16());
        module_.process(start, queued_ ? (raw & 0x7FFF) % room : raw % room);
    }

    // Any opcode but Open and Close, and but the event-list frame's QueueEvent, which
    // rawEvent makes. Every opcode gets a record to write to.
    void dispatch() {
        const uint8_t choice = bytes_.byte();
        const int32_t opcode = (choice & 0x80) != 0 ? bytes_.i32() : choice % 16 - 1;
        const int32_t index = bytes_.i32();
        const int32_t value = bytes_.i32();
        const float floatValue = bytes_.sample();
        alignas(16) uint8_t record[128] = {};
        if (opcode == 0 || opcode == 1) return;
        if (queued_ && opcode == static_cast<int32_t>(EventOpcode::QueueEvent)) return;
        module_.dispatch(opcode, index, value, record, floatValue);
    }

    // An event record as a host may make it, of any type but the function calls (the module
    // frame's CallFunction, the event-list frame's own DeferredCall): a pin-status change
    // (event-list frame: for a pin it holds, at or after the clock), HostEvent2, or a type the
    // frame drops.
    void rawEvent() {
        const int32_t selector = bytes_.i32();
        const int32_t value = bytes_.i32();
        const uint16_t later = bytes_.u16();
        const PinStatus change = status();
        if (!queued_) {
            const int32_t type = (selector & 1) != 0 && selector != 21 ? selector : 2;
            module_.deliver({module_.clock(), type, value, value >> 8, 0});
            return;
        }
        HostEvent event{module_.clock() + later, 0, static_cast<int32_t>(change), value, 0};
        switch (selector & 3) {
            case 0:
                if (pins_ == 0) return;
                event.param3 = static_cast<uint32_t>(selector) % pins_;
                break;
            case 1:
                event.type = static_cast<int32_t>(EventType::HostEvent2);
                break;
            default:
                event.type = selector == 3 ? 4 : selector;
                break;
        }
        module_.deliver(event);
    }

    void loadFile() {
        const uint8_t choice = bytes_.byte();
        const PinStatus change = status();
        if (filePin_ < 0) return;
        std::string path;
        switch (choice % 5) {
            case 0:
            case 1:
            case 2:
                path = slotPath(folder_, choice % 5);
                break;
            case 3:
                path = folder_ + "/missing.wav";
                break;
            case 4:  // longer than the module's buffer
                path = std::string(400, 'x');
                break;
        }
        module_.setText(filePin_, path);
        module_.sendStatus(filePin_, change);
    }

    ModuleInstance& module_;
    ScriptBytes& bytes_;
    const std::string& folder_;
    const int32_t pins_;
    const int32_t hostPins_;
    const bool queued_;  // the event-list frame: events wait for their time
    int32_t filePin_ = -1;
};

}  // namespace

void playHostScript(const ModuleLibrary& library, const uint8_t* data, size_t size,
                    const std::string& folder) {
    for (int32_t slot = 0; slot < FileSlots; ++slot) std::remove(slotPath(folder, slot).c_str());
    ScriptBytes bytes(data, size);

    const int32_t listed = listedPins(library);
    HostOptions options;
    const uint8_t setup = bytes.byte();
    options.withCallback = (setup & 1) == 0;
    options.honourSleep = (setup & 2) == 0;
    // A host holds at least the pins the module lists, and may hold more.
    options.hostPinCount = (setup & 4) != 0 ? listed + bytes.byte() % 8 : -1;
    if ((setup & 8) != 0) options.sampleRate = bytes.sample();
    options.blockSize = 1 + bytes.u16() % 1024;

    std::unique_ptr<ModuleInstance> module = createInstance(library, options);
    if (module == nullptr) throw std::runtime_error(library.path() + " creates no instance");
    module->open();
    const int32_t hostPins = options.hostPinCount < 0 ? listed : options.hostPinCount;
    Script script(*module, bytes, folder, hostPins);
    while (!bytes.empty()) {
        try {
            script.step();
        } catch (const std::out_of_range&) {
            // The host refused a pin it does not hold or a stretch beyond its block.
        }
    }
    module->close();
}

}  // namespace audio_modules

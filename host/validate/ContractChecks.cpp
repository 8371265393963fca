/*
 * Checks what a module declares and how it talks to its host: record fields, pin list, texts,
 * exports, host calls and allocations in events. Some checks need only the library, while others
 * open a session, in which drive makes a short fixed series of calls and events before the
 * recorded host calls are judged. Many rules depend on the library's frame, which decides the pin
 * record, the allowed opcodes and the expected exports. Each check returns its own outcome, and
 * contractChecks lists them in running order.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "AllocationCounter.h"
#include "Checks.h"
#include "Errors.h"
#include "EventRecords.h"
#include "FrameConformance.h"
#include "ModuleIdentity.h"
#include "PinRoles.h"
#include "PinSettings.h"
#include "Session.h"
#include "System.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <elf.h>
#endif

namespace audio_modules {

namespace {

// Works on the library alone, without a session, and turns each problem found into a failure of
// its own.
Outcome checkIdentification(const Context& context) {
    Outcome outcome;
    for (const std::string& problem : recordProblems(context.library)) outcome.fail(problem);
    return outcome;
}

// Goes through the whole list and reports every fault instead of stopping at the first. A pin's
// direction is judged for every kind, its default or metadata according to the kind.
Outcome checkPinList(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    if (pins.empty()) outcome.fail("the module lists no pins");
    if (session.outputs().empty()) outcome.fail("the module has no audio output");
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        const std::string where = "pin " + std::to_string(i) + " \"" + pin.name + "\"";
        if (pin.name.empty()) outcome.fail("pin " + std::to_string(i) + " has no name");
        if (!pin.isInput() && !pin.isOutput()) {
            outcome.fail(where + " has direction " +
                         std::to_string(static_cast<int>(pin.direction)));
        }
        switch (pin.kind) {
            case PinKind::Audio: {
                char* end = nullptr;
                std::strtod(pin.defaultValue.c_str(), &end);
                // The whole text must be a number: "1.5" is read to its end and passes, while "1.5
                // V" stops at the space and fails. An empty default is accepted.
                if (!pin.defaultValue.empty() && *end != '\0') {
                    outcome.fail(where + " has the default \"" + pin.defaultValue +
                                 "\", not volts");
                }
                break;
            }
            case PinKind::Choice: {
                const size_t choices = choicesOf(pin).size();
                // An empty default reads as 0 and so means the first choice.
                const long chosen = std::strtol(pin.defaultValue.c_str(), nullptr, 10);
                if (choices == 0) outcome.fail(where + " lists no choices");
                // Choices count from 0, so three of them allow 0 to 2. A pin without choices fails
                // here too, besides the message above.
                if (chosen < 0 || static_cast<size_t>(chosen) >= choices) {
                    outcome.fail(where + " defaults to choice \"" + pin.defaultValue + "\" of " +
                                 std::to_string(choices));
                }
                break;
            }
            case PinKind::Text:
                // Only a text pin with the file role needs metadata; other text pins pass without
                // it.
                if (pinRole(pin).role == PinRole::File && pin.metadata.empty()) {
                    outcome.fail(where + " names a file but gives no extension");
                }
                break;
            default:
                // The remaining kinds are judged by their raw datatype: the event-list frame
                // accepts the four listed here, and any other frame accepts none.
                if (context.library.frame() == ModuleFrame::EventList) {
                    // Beside Audio, the event-list frame gives meaning to these.
                    using Type = EventPinDatatype;
                    const bool defined = std::set<int32_t>{static_cast<int32_t>(Type::Integer16),
                                                           static_cast<int32_t>(Type::HostHeld),
                                                           static_cast<int32_t>(Type::Byte),
                                                           static_cast<int32_t>(Type::Integer32)}
                                             .count(pin.datatype) != 0;
                    if (!defined) {
                        outcome.fail(where + " has datatype " + std::to_string(pin.datatype) +
                                     ", which the event-list frame does not define (0, 1, 4, 5 "
                                     "and 6)");
                    }
                } else {
                    outcome.fail(where + " has datatype " + std::to_string(pin.datatype) +
                                 ", which no host here understands");
                }
        }
    }
    // Asked last, about the position after the final pin: a host that lists pins until the answer
    // is 0 depends on this.
    if (!pinListEndsCleanly(session.module())) {
        outcome.fail("GetPinProperties past the last pin wrote the record or did not answer 0");
    }
    return outcome;
}

// A few calls of every kind, the events too: what the module does when a host uses it.
void drive(Session& session) {
    // Each input apart from the file pins gets all three statuses, with a full block after each,
    // so the module has run with one status before the next arrives. Five such inputs make 15
    // events and 18 process calls, counting the three at the start. The last status leaves each
    // pin static.
    const std::vector<HostPin>& pins = session.module().pins();
    for (int32_t count : {1, 64, session.blockSize()}) session.process(0, count);
    for (size_t i = 0; i < pins.size(); ++i) {
        if (!pins[i].isInput() || pinRole(pins[i]).role == PinRole::File) continue;
        for (PinStatus status : {PinStatus::Changed, PinStatus::Streaming, PinStatus::Static}) {
            session.event(static_cast<int32_t>(i), status);
            session.process(0, session.blockSize());
        }
    }
}

// Gives the raw numbers, so that a call with an unknown opcode can be described too.
std::string callText(const HostCall& call) {
    return "opcode " + std::to_string(call.opcode) + " (index " + std::to_string(call.index) +
           ", value " + std::to_string(call.value) + ")";
}

Outcome checkCallbackThread(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    drive(session);
    const uint32_t foreign = session.module().foreignCalls();
    // The first foreign call is read only when the count shows there was one.
    if (foreign > 0) {
        outcome.fail("the module called the host from a thread of its own (" +
                     std::to_string(foreign) + " call" + (foreign == 1 ? "" : "s") +
                     ", the first " + callText(session.module().firstForeignCall()) +
                     "); a host answers only on the thread that calls into the module, so these "
                     "were answered 0");
    }
    return outcome;
}

// Compares every recorded host call with the opcodes of the library's frame. The record isn't
// cleared first, so calls made while the session was set up count as well.
Outcome checkOpcodes(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    drive(session);
    // The two frames have different opcode sets, so a call that one allows may be a failure in the
    // other.
    const std::set<int32_t> defined =
        context.library.frame() == ModuleFrame::EventList
            ? std::set<int32_t>{static_cast<int32_t>(EventHostOpcode::SendPinStatus),
                                static_cast<int32_t>(EventHostOpcode::PinValue),
                                static_cast<int32_t>(EventHostOpcode::GetSampleClock)}
            : std::set<int32_t>{static_cast<int32_t>(HostOpcode::SendPinStatus),
                                static_cast<int32_t>(HostOpcode::GetSampleClock),
                                static_cast<int32_t>(HostOpcode::GetPinBuffer),
                                static_cast<int32_t>(HostOpcode::Sleep),
                                static_cast<int32_t>(HostOpcode::GetPinCount),
                                static_cast<int32_t>(HostOpcode::ResolveFileName),
                                static_cast<int32_t>(HostOpcode::ProcessFunctionChanged)};
    std::string codes;
    // The set is ordered, so the message lists the codes in ascending order.
    for (int32_t code : defined) codes += (codes.empty() ? "" : ", ") + std::to_string(code);
    for (const HostCall& call : session.module().calls()) {
        if (defined.count(call.opcode) != 0) continue;
        outcome.fail("the module called the host with " + callText(call) +
                     ", which its frame does not define (" + codes + ")");
        // One undefined opcode is enough; a module that repeats it in every block would otherwise
        // fill the report.
        break;
    }
    return outcome;
}

// Longer texts than a host shows or keeps; the about text and a choice list may be longer.
constexpr size_t MaxNameLength = 256;
// Applies to the about text and to the metadata of every pin, whatever its kind.
constexpr size_t MaxTextLength = 4096;

// What is wrong with one of the module's texts, or nothing.
// Only the about text may be cut into lines and aligned with tabs.
std::string textProblem(const std::string& what, const std::string& text, size_t limit,
                        bool lines = false) {
    // The limit itself is allowed: with 256, a text of 256 bytes passes and one of 257 fails. An
    // empty text has no problem.
    if (text.size() > limit) {
        return what + " is " + std::to_string(text.size()) + " bytes long, more than " +
               std::to_string(limit);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Without this conversion a byte from 0x80 up could be negative where char is signed, and
        // would print with leading F digits instead of as, say, 0xC3.
        const auto byte = static_cast<unsigned char>(text[i]);
        // The printable range ends at 0x7E, so the delete character 0x7F is refused along with the
        // bytes below the space.
        if ((byte >= 0x20 && byte < 0x7F) || (lines && (byte == '\n' || byte == '\t'))) continue;
        // The code takes five bytes with its terminator, such as 0x0A.
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", byte);
        return what + " holds byte " + code + " at " + std::to_string(i) +
               ", which is not printable ASCII: \"" + text.substr(0, 64) + "\"";
    }
    return "";
}

// Collects one result per text, empty where nothing is wrong, and turns the others into failures
// at the end, so that a single run shows every bad text. The library's own texts come from its
// identity, the pins' texts from a session.
Outcome checkTexts(const Context& context) {
    Outcome outcome;
    const ModuleIdentity identity = identifyModule(context.library);
    std::vector<std::string> problems = {
        textProblem("the identifier", identity.identifier, MaxNameLength),
        textProblem("the name", identity.name, MaxNameLength),
        textProblem("the about text", identity.about, MaxTextLength, true)};
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    for (size_t i = 0; i < pins.size(); ++i) {
        const std::string pin = "pin " + std::to_string(i) + "'s ";
        problems.push_back(textProblem(pin + "name", pins[i].name, MaxNameLength));
        problems.push_back(textProblem(pin + "default", pins[i].defaultValue, MaxNameLength));
        problems.push_back(textProblem(pin + "metadata", pins[i].metadata, MaxTextLength));
    }
    for (const std::string& problem : problems) {
        if (!problem.empty()) outcome.fail(problem);
    }
    return outcome;
}

Outcome checkPinNames(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    for (size_t i = 0; i < pins.size(); ++i) {
        // Starting after i compares each pair once and never a pin with itself.
        for (size_t j = i + 1; j < pins.size(); ++j) {
            // An input and an output may share a name, since only pins of the same direction
            // clash. A pair whose later pin has a negative list position is passed over.
            if (pins[j].listPosition < 0 || pins[i].name != pins[j].name ||
                pins[i].direction != pins[j].direction) {
                continue;
            }
            outcome.fail("pins " + std::to_string(i) + " and " + std::to_string(j) + " are both " +
                         (pins[i].isInput() ? "inputs" : "outputs") + " named \"" + pins[i].name +
                         "\"; a host tells pins apart by their names");
            // Stops at the first clash, so three pins of one name give one message about the first
            // two.
            return outcome;
        }
    }
    return outcome;
}

// The module's own pin list as GetPinProperties answers it now, one line per entry.
template <class Entry, class Extra>
std::vector<std::string> listing(ModuleInstance& module, Extra extra) {
    // Ends the listing for a module that never answers 0, which would otherwise loop without end.
    constexpr int32_t MaxListedPins = 4096;
    std::vector<std::string> entries;
    for (int32_t position = 0; position < MaxListedPins; ++position) {
        // Cleared for each position, so a field the module leaves unwritten doesn't show the
        // previous pin's value.
        Entry entry{};
        if (module.dispatch(InstanceOpcode::GetPinProperties, position, 0, &entry) == 0) break;
        // The texts are copied into the line at once, so a module that later changes or reuses its
        // strings can't alter a listing already taken.
        entries.push_back(
            textOrEmpty(entry.name) + " (direction " + std::to_string(entry.direction) +
            ", datatype " + std::to_string(entry.datatype) + ", default \"" +
            textOrEmpty(entry.defaultValue) + "\", \"" + textOrEmpty(extra(entry)) + "\")");
    }
    return entries;
}

// Picks the record type that belongs to the module's frame, as the module fills it through a plain
// pointer and the wrong layout would be misread. The lambda supplies the last text, whose field
// has another name in each record.
std::vector<std::string> listing(ModuleInstance& module) {
    if (module.frame() == ModuleFrame::EventList) {
        return listing<EventPinProperties>(module,
                                           [](const EventPinProperties& e) { return e.extra; });
    }
    return listing<PinProperties>(module, [](const PinProperties& e) { return e.metadata; });
}

std::string differences(const std::vector<std::string>& first,
                        const std::vector<std::string>& again) {
    // Lengths are compared first, which lets the loop below index both lists with one counter.
    // Five entries and then six give "5 pins, then 6".
    if (first.size() != again.size()) {
        return std::to_string(first.size()) + " pins, then " + std::to_string(again.size());
    }
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != again[i]) {
            return "pin " + std::to_string(i) + " was " + first[i] + ", then " + again[i];
        }
    }
    // Empty means equal, which is how checkStablePinList reads it.
    return "";
}

Outcome checkStablePinList(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    const std::vector<std::string> first = listing(session.module());
    // The block between the two listings gives the module a chance to change its list while
    // running.
    session.process(0, session.blockSize());
    const std::vector<std::string> again = listing(session.module());
    // The second instance is made while the first is still open, so pins that depend on how many
    // instances exist show up as a difference.
    Session other(context, outcome, WatchNothing);
    const std::vector<std::string> another = listing(other.module());
    if (const std::string changed = differences(first, again); !changed.empty()) {
        outcome.fail("the pin list changed between two listings of one instance: " + changed);
    } else if (const std::string differ = differences(first, another); !differ.empty()) {
        outcome.fail("two instances list different pins: " + differ);
    }
    return outcome;
}

// The names a library exports, read from its file (ELF) or its image (PE).
std::vector<std::string> exportedNames(const ModuleLibrary& library) {
    std::vector<std::string> names;
#if defined(_WIN32)
    // The handle of a loaded module is the address of its image, so the relative addresses in the
    // headers only need adding to it.
    const auto* base = static_cast<const unsigned char*>(library.nativeHandle());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // An address of zero means the image has no export directory, so there are no names to read.
    if (directory.VirtualAddress == 0) return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameTable = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.push_back(reinterpret_cast<const char*>(base + nameTable[i]));
    }
    // Functions without a name can't be listed, so their number stands in for them: 5 functions
    // with 3 names add "2 unnamed (by ordinal)". This matches no expected export and so fails
    // checkExports.
    if (exports->NumberOfFunctions > exports->NumberOfNames) {
        names.push_back(std::to_string(exports->NumberOfFunctions - exports->NumberOfNames) +
                        " unnamed (by ordinal)");
    }
#else
    // The whole file is read into memory. If it can't be opened the image stays empty, and the
    // first read below throws.
    std::ifstream file(library.path(), std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(file), {}};
    // Copies a structure out of the image after checking that it lies within the file. The copy is
    // needed because an offset in the file need not be aligned for the structure.
    auto read = [&](size_t offset, auto& value) {
        if (offset + sizeof value > image.size()) throw Failure("the library's ELF is cut short");
        std::memcpy(&value, image.data() + offset, sizeof value);
    };
    Elf64_Ehdr header{};
    read(0, header);
    // Everything below uses the 64-bit structures, whose layout differs from the 32-bit ones, so
    // any other class is refused here.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw Failure("the library is not a 64-bit ELF file");
    }
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        read(header.e_shoff + i * header.e_shentsize, section);
        // Only the dynamic symbol table matters to the loader. The entry size is a divisor below,
        // so a section that gives zero is skipped.
        if (section.sh_type != SHT_DYNSYM || section.sh_entsize == 0) continue;
        Elf64_Shdr strings{};
        // For a symbol table, the link field is the index of the section that holds its names.
        read(header.e_shoff + section.sh_link * header.e_shentsize, strings);
        // Entry 0 of a symbol table is reserved and undefined, so counting starts at 1: 240 bytes
        // in entries of 24 give symbols 1 to 9.
        for (size_t s = 1; s < section.sh_size / section.sh_entsize; ++s) {
            Elf64_Sym symbol{};
            read(section.sh_offset + s * section.sh_entsize, symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols are imports, and local or hidden ones can't be reached from
            // outside, so none of them is an export. A name offset beyond the string table is
            // skipped too.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
                symbol.st_name >= strings.sh_size) {
                continue;
            }
            names.push_back(image.c_str() + strings.sh_offset + symbol.st_name);
        }
    }
#endif
    // Sorting makes the result, and the message built from it, independent of the order in the
    // file.
    std::sort(names.begin(), names.end());
    return names;
}

// Collects all the names the frame doesn't call for into one failure, so a library that exports
// many symbols gives one message.
Outcome checkExports(const Context& context) {
    Outcome outcome;
    const std::vector<std::string> frame =
        context.library.frame() == ModuleFrame::EventList
            ? std::vector<std::string>{"main"}
            : std::vector<std::string>{"getModuleProperties", "makeModule"};
    const std::vector<std::string> names = exportedNames(context.library);
    std::string extra;
    for (const std::string& name : names) {
        if (std::find(frame.begin(), frame.end(), name) == frame.end()) {
            extra += (extra.empty() ? "" : ", ") + name;
        }
    }
    if (!extra.empty()) {
        std::string wanted;
        for (const std::string& name : frame) wanted += (wanted.empty() ? "" : " and ") + name;
        outcome.fail("the library exports " + extra + " beside its frame's " + wanted +
                     ", which should be all it exports");
    }
    return outcome;
}

// Status events after a first round that lets a module set up what it keeps (the event-list
// frame's queue keeps the nodes it made), then a round where every one is counted.
Outcome checkEventAllocations(const Context& context) {
    Outcome outcome;
    // The counter must know the library before the events are measured.
    allocation_counter::watch(context.library);
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < pins.size(); ++i) {
            // Passes over the same pins as drive: the outputs, and the inputs that name files.
            if (!pins[i].isInput() || pinRole(pins[i]).role == PinRole::File) continue;
            for (PinStatus status : {PinStatus::Changed, PinStatus::Streaming, PinStatus::Static}) {
                const int32_t pin = static_cast<int32_t>(i);
                // The count covers only the event itself. Building the message and processing the
                // block stay outside it, so their allocations aren't charged to the event.
                allocation_counter::start();
                session.module().sendStatus(pin, status);
                const long allocations = allocation_counter::stop();
                // Both rounds send the same events in the same order, so in the second the module
                // has seen each one before and no longer has the excuse of first use.
                if (round == 1 && allocations > 0) {
                    outcome.fail(std::to_string(allocations) + " heap allocation" +
                                 (allocations == 1 ? "" : "s") + " in the event for pin " +
                                 std::to_string(pin) + " \"" + pins[i].name + "\" (status " +
                                 std::to_string(static_cast<int>(status)) + ")");
                    return outcome;
                }
                // Runs a block after each event, so that the module can deal with it before the
                // next one and events don't pile up in its queue.
                session.process(0, session.blockSize());
            }
        }
    }
    return outcome;
}

}  // namespace

// Built at the first call and kept until the program ends. callableChecks copies these entries to
// the front of its own list, so their order here is the order they run in, and each name must
// differ from those of the other groups for findCheck to reach it.
const std::vector<Check>& contractChecks() {
    static const std::vector<Check> checks = {
        {"identification", "identification and record fields", checkIdentification},
        {"pin-list", "pin list", checkPinList},
        {"exports", "exactly the frame's exports", checkExports},
        {"texts", "texts bounded and printable", checkTexts},
        {"pin-names", "unique pin names", checkPinNames},
        {"stable-pins", "the same pin list at every listing", checkStablePinList},
        {"host-opcodes", "only opcodes the frame defines sent to the host", checkOpcodes},
        {"callback-thread", "callbacks only on the calling thread", checkCallbackThread},
        {"event-allocations", "no heap allocation in events", checkEventAllocations},
    };
    return checks;
}

}  // namespace audio_modules

#include "CallbackRouter.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace audio_modules {

namespace {

// Modules call back from audio threads, so finding a route takes no lock and allocates
// nothing: routes live in a fixed table of slots, probed from the record's hash. A slot's
// record, once written, is never cleared, so no probe sequence is cut short; a forgotten
// route leaves its target null, and the slot goes to the next record whose probe meets it.
// Writers (attach, detach) hold a lock; routes beyond the table's capacity go to a map
// under that lock, which a lookup reads only while it holds any.
constexpr unsigned SlotBits = 12;
constexpr size_t SlotCount = size_t{1} << SlotBits;

struct Slot {
    std::atomic<void*> record{nullptr};
    std::atomic<CallbackTarget*> target{nullptr};
};

Slot slots[SlotCount];
std::atomic<size_t> overflowCount{0};

std::mutex& writersLock() {
    static std::mutex lock;
    return lock;
}

std::map<void*, CallbackTarget*>& overflow() {
    static std::map<void*, CallbackTarget*> table;
    return table;
}

size_t home(void* record) {
    const uint64_t address = reinterpret_cast<uintptr_t>(record);
    return static_cast<size_t>(((address >> 3) * 0x9E3779B97F4A7C15ull) >> (64 - SlotBits));
}

size_t next(size_t slot) { return (slot + 1) & (SlotCount - 1); }

// The slot holding `record`, or null. Writers only.
Slot* slotOf(void* record) {
    size_t s = home(record);
    for (size_t probes = 0; probes < SlotCount; ++probes, s = next(s)) {
        void* held = slots[s].record.load(std::memory_order_relaxed);
        if (held == nullptr) return nullptr;
        if (held == record) return &slots[s];
    }
    return nullptr;
}

// The first slot on `record`'s probe sequence that no route holds, or null. Writers only.
Slot* freeSlotFor(void* record) {
    size_t s = home(record);
    for (size_t probes = 0; probes < SlotCount; ++probes, s = next(s)) {
        if (slots[s].target.load(std::memory_order_relaxed) == nullptr) return &slots[s];
    }
    return nullptr;
}

CallbackTarget* find(void* record) {
    size_t s = home(record);
    for (size_t probes = 0; probes < SlotCount; ++probes, s = next(s)) {
        void* held = slots[s].record.load(std::memory_order_acquire);
        if (held == nullptr) break;
        if (held != record) continue;
        CallbackTarget* target = slots[s].target.load(std::memory_order_acquire);
        // The slot may have gone to another record meanwhile: then this one has no route.
        return slots[s].record.load(std::memory_order_acquire) == record ? target : nullptr;
    }
    if (overflowCount.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> hold(writersLock());
    auto found = overflow().find(record);
    return found != overflow().end() ? found->second : nullptr;
}

intptr_t MODULE_CALL hostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                  void* pointer, float floatValue) {
    CallbackTarget* target = find(record);
    if (target == nullptr) return 0;
    return target->answer({opcode, index, value, reinterpret_cast<intptr_t>(pointer), floatValue});
}

}  // namespace

namespace callback_router {

HostCallback callback() { return hostCallback; }

void attach(void* record, CallbackTarget* target) {
    std::lock_guard<std::mutex> hold(writersLock());
    if (Slot* held = slotOf(record)) {
        held->target.store(target, std::memory_order_release);
        return;
    }
    if (auto found = overflow().find(record); found != overflow().end()) {
        found->second = target;
        return;
    }
    if (Slot* free = freeSlotFor(record)) {
        free->record.store(record, std::memory_order_release);
        free->target.store(target, std::memory_order_release);
        return;
    }
    overflow()[record] = target;
    overflowCount.store(overflow().size(), std::memory_order_release);
}

void detach(void* record, CallbackTarget* target) {
    std::lock_guard<std::mutex> hold(writersLock());
    // A closed instance's memory may already hold another thread's new instance, whose
    // route must stay.
    if (Slot* held = slotOf(record)) {
        if (held->target.load(std::memory_order_relaxed) == target) {
            held->target.store(nullptr, std::memory_order_release);
        }
        return;
    }
    auto found = overflow().find(record);
    if (found != overflow().end() && found->second == target) {
        overflow().erase(found);
        overflowCount.store(overflow().size(), std::memory_order_release);
    }
}

}  // namespace callback_router

}  // namespace audio_modules

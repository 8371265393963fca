#include "EventModuleBase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace audio_modules {

namespace {

// What a DeferredCall event names; owned by its queued event.
struct DeferredCall {
    EventModuleBase* module;
    EventModuleBase::CallOperation operation;
};

EventModuleBase& instanceOf(EventModuleRecord* record) {
    return *static_cast<EventModuleBase*>(record->instance);
}

int32_t MODULE_CALL dispatchEntry(EventModuleRecord* record, int32_t opcode, int32_t index,
                                  int32_t value, void* pointer, float floatValue) {
    fp::NearestEnvironment environment;
    EventModuleBase& module = instanceOf(record);
    const int32_t result = module.dispatch(opcode, index, value, pointer, floatValue);
    if (opcode != static_cast<int32_t>(EventOpcode::Close)) return result;
    delete &module;
    return 1;
}

void MODULE_CALL processEntry(EventModuleRecord* record, int32_t start, int32_t count) {
    EventModuleBase& module = instanceOf(record);
    // A module may install its process function when it is made, but its pins exist only
    // from Open on.
    if (!module.opened()) return;
    fp::NearestEnvironment environment;
    module.process(start, count);
}

DeferredCall* deferredCallOf(const HostEvent& event) {
    return reinterpret_cast<DeferredCall*>(event.param3);
}

// Where a time lies from the clock on the 32-bit sample clock, which wraps: up to 2^31 − 1
// samples ahead, or up to 2^31 behind (negative).
int32_t distance(uint32_t time, uint32_t clock) {
    const uint32_t ahead = time - clock;
    return ahead <= INT32_MAX ? static_cast<int32_t>(ahead) : -static_cast<int32_t>(~ahead) - 1;
}

}  // namespace

void EventPin::setValue(int32_t status, int32_t value) {
    status_ = status;
    switch (static_cast<EventPinDatatype>(datatype_)) {
        case EventPinDatatype::Integer16:
            *static_cast<int16_t*>(variable_) = static_cast<int16_t>(value & 0xFFFF);
            break;
        case EventPinDatatype::HostHeld:
            module_->callHost(EventHostOpcode::PinValue, index_, value);
            break;
        case EventPinDatatype::Byte:
            *static_cast<uint8_t*>(variable_) = value != 0 ? 1 : 0;
            break;
        case EventPinDatatype::Integer32:
            *static_cast<int32_t*>(variable_) = value;
            break;
        default:  // Audio blocks belong to the host; the others keep nothing
            break;
    }
    module_->onPinStatus(*this);
    if (status == static_cast<int32_t>(PinStatus::Changed)) {
        status_ = static_cast<int32_t>(PinStatus::Static);
    }
}

void EventPin::sendStatus(PinStatus status, uint32_t time) {
    module_->callHost(EventHostOpcode::SendPinStatus, index_, static_cast<int32_t>(status),
                      reinterpret_cast<void*>(static_cast<uintptr_t>(time)));
}

EventModuleBase::EventModuleBase(HostCallback callback)
    : callback_(callback), processFunction_(&EventModuleBase::processNothing) {
    std::memset(&record_, 0, sizeof record_);
    record_.magic = EventModuleMagic;
    record_.dispatch = dispatchEntry;
    record_.instance = this;
    record_.one = 1;
    record_.process = processEntry;
}

EventModuleBase::~EventModuleBase() {
    const auto made = [this](EventNode* node) {
        const std::less<const EventNode*> before;
        return reserve_ == nullptr || before(node, reserve_.get()) ||
               !before(node, reserve_.get() + ReservedNodes);
    };
    while (queue_ != nullptr) {
        EventNode* node = queue_;
        queue_ = node->next;
        if (node->event.type == static_cast<int32_t>(EventType::DeferredCall)) {
            delete deferredCallOf(node->event);
        }
        if (made(node)) delete node;
    }
    while (spare_ != nullptr) {
        EventNode* node = spare_;
        spare_ = node->next;
        if (made(node)) delete node;
    }
}

void EventModuleBase::onPinStatus(EventPin&) {}

PinStatus EventModuleBase::largestStatus(int32_t first, int32_t last) {
    // From the first pin's own status, not from Static: a status below Static that a host
    // sends on every input is passed on as it is.
    PinStatus largest = pinStatus(first);
    for (int32_t i = first + 1; i <= last; ++i) largest = std::max(largest, pinStatus(i));
    return largest;
}

intptr_t EventModuleBase::callHost(EventHostOpcode opcode, int32_t index, int32_t value,
                                   void* pointer, float floatValue) {
    if (callback_ == nullptr) return 0;
    return callback_(&record_, static_cast<int32_t>(opcode), index, value, pointer, floatValue);
}

void EventModuleBase::onRequest8() {
    clock_ = static_cast<uint32_t>(callHost(EventHostOpcode::GetSampleClock));
    clockSet();
}

void EventModuleBase::clockSet() {
    // The walk's shortcuts hold only while the queue runs in order of distance from the
    // clock; a clock that puts it out of that order has it walked from its head until empty.
    placed_ = nullptr;
    markCount_ = 0;
    shortcuts_ = true;
    for (const EventNode* node = queue_; node != nullptr && node->next != nullptr;
         node = node->next) {
        if (distance(node->next->event.time, clock_) < distance(node->event.time, clock_)) {
            shortcuts_ = false;
            return;
        }
    }
}

int32_t EventModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                  float floatValue) {
    switch (static_cast<EventOpcode>(opcode)) {
        case EventOpcode::Open:
            open();
            return 0;
        case EventOpcode::Close:
            close();
            return 0;
        case EventOpcode::SetSampleRate:
            setSampleRate(floatValue);
            return 0;
        case EventOpcode::SetBlockSize:
            setBlockSize(value);
            return 0;
        case EventOpcode::Request4:
            return onRequest4(pointer) ? 1 : 0;
        case EventOpcode::Request5:
            return onRequest5(pointer) ? 1 : 0;
        case EventOpcode::GetPinProperties:
            if (pointer == nullptr) return 0;
            return getPinProperties(index, *static_cast<EventPinProperties*>(pointer)) ? 1 : 0;
        case EventOpcode::QueueEvent:
            if (pointer != nullptr) queueEvent(*static_cast<const HostEvent*>(pointer));
            return 0;
        case EventOpcode::Request8:
            onRequest8();
            return 0;
        case EventOpcode::GetModuleInfo:
            if (pointer == nullptr) return 0;
            return getModuleInfo(*static_cast<EventModuleInfo*>(pointer)) ? 1 : 0;
    }
    return 0;
}

void EventModuleBase::open() {
    clock_ = static_cast<uint32_t>(callHost(EventHostOpcode::GetSampleClock));
    clockSet();

    EventPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    int32_t count = 0;
    while (getPinProperties(count, properties)) ++count;

    pins_.reset(count > 0 ? new (std::nothrow) EventPin[count] : nullptr);
    pinCount_ = pins_ ? count : 0;
    for (int32_t i = 0; i < pinCount_; ++i) {
        getPinProperties(i, properties);
        pins_[i] = EventPin(this, i, properties.datatype, properties.variable);
    }
    // Without the reserve every event makes its node as before.
    if (reserve_ == nullptr) reserve_.reset(new (std::nothrow) EventNode[ReservedNodes]);
    if (reserve_ != nullptr && !opened_) {
        for (int32_t i = 0; i < ReservedNodes; ++i) {
            reserve_[i].next = spare_;
            spare_ = &reserve_[i];
        }
    }
    opened_ = true;
}

void EventModuleBase::queueEvent(const HostEvent& event) {
    EventNode* node = spare_;
    if (node != nullptr) {
        spare_ = node->next;
        *node = {event, nullptr};
    } else {
        node = new (std::nothrow) EventNode{event, nullptr};
        if (node == nullptr) return;
    }
    // In order of distance from the clock, which the clock's moving keeps, wrap or not. The
    // walk starts after the last node, or else after the latest of the marks and the node
    // queued last that is due no later: every node before those is due no later too.
    const int32_t due = distance(event.time, clock_);
    EventNode** link = &queue_;
    if (shortcuts_ && latest_ != nullptr && distance(latest_->event.time, clock_) <= due) {
        link = &latest_->next;
    } else if (shortcuts_) {
        EventNode* from = lastMarkDueBy(due);
        if (placed_ != nullptr && distance(placed_->event.time, clock_) <= due &&
            (from == nullptr ||
             distance(placed_->event.time, clock_) > distance(from->event.time, clock_))) {
            from = placed_;
        }
        if (from != nullptr) link = &from->next;
    }
    int32_t steps = 0;
    while (*link != nullptr && distance((*link)->event.time, clock_) <= due) {
        link = &(*link)->next;
        ++steps;
    }
    node->next = *link;
    *link = node;
    if (node->next == nullptr) latest_ = node;
    placed_ = node;
    // Events out of order have widened the gaps between the marks.
    if (shortcuts_ && steps > 2 * markSpacing_ + 8) placeMarks();
}

EventNode* EventModuleBase::lastMarkDueBy(int32_t due) const {
    // The marks lie in the queue's order, so in order of distance: the last one due no later
    // by bisection.
    int32_t low = 0, high = markCount_;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (distance(marks_[firstMark_ + middle]->event.time, clock_) <= due) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low > 0 ? marks_[firstMark_ + low - 1] : nullptr;
}

void EventModuleBase::placeMarks() {
    int32_t count = 0;
    for (const EventNode* node = queue_; node != nullptr; node = node->next) ++count;
    markSpacing_ = std::max(1, (count + MarkCount - 1) / MarkCount);
    firstMark_ = 0;
    markCount_ = 0;
    int32_t k = 0;
    for (EventNode* node = queue_; node != nullptr && markCount_ < MarkCount; node = node->next) {
        if (++k % markSpacing_ == 0) marks_[markCount_++] = node;
    }
}

void EventModuleBase::postCall(uint32_t time, CallOperation operation) {
    DeferredCall* call = new (std::nothrow) DeferredCall{this, operation};
    if (call == nullptr) return;
    queueEvent({time, static_cast<int32_t>(EventType::DeferredCall), 0, 0,
                reinterpret_cast<intptr_t>(call)});
}

void EventModuleBase::process(int32_t start, int32_t count) {
    // A negative count covers no samples. The offset is kept unsigned, so that no offset and
    // count a host passes can overflow.
    int32_t remaining = count > 0 ? count : 0;
    uint32_t offset = static_cast<uint32_t>(start);
    while (queue_ != nullptr) {
        // The samples before the event; none when it is due now or overdue, stamped before
        // the clock, and all that are left when it lies at or past the end of the call.
        const int32_t ahead = distance(queue_->event.time, clock_);
        int32_t n = remaining;
        if (ahead < remaining) n = ahead > 0 ? ahead : 0;
        if (n != 0) {
            (this->*processFunction_)(static_cast<int32_t>(offset), n);
            clock_ += static_cast<uint32_t>(n);
            remaining -= n;
            if (remaining == 0) return;
            offset += static_cast<uint32_t>(n);
        }
        EventNode* node = queue_;
        queue_ = node->next;
        if (queue_ == nullptr) {
            latest_ = nullptr;
            markCount_ = 0;
            shortcuts_ = true;
        }
        if (node == placed_) placed_ = nullptr;
        // Only the first mark can be the head.
        if (markCount_ > 0 && marks_[firstMark_] == node) {
            ++firstMark_;
            --markCount_;
        }
        handleEvent(*node);
        // Kept for the next event: a steady stream of events neither allocates when queued
        // nor frees memory on the audio path.
        node->next = spare_;
        spare_ = node;
    }
    (this->*processFunction_)(static_cast<int32_t>(offset), remaining);
    clock_ += static_cast<uint32_t>(remaining);
}

void EventModuleBase::handleEvent(EventNode& node) {
    const HostEvent& event = node.event;
    switch (static_cast<EventType>(event.type)) {
        case EventType::PinStatusChange:
            // The index comes from the host: an event for a pin that does not exist is dropped.
            if (event.param3 >= 0 && event.param3 < pinCount_) {
                pins_[event.param3].setValue(event.param1, event.param2);
            }
            return;
        case EventType::HostEvent2:
            onEvent2(event.time, event.param1);
            return;
        case EventType::DeferredCall: {
            DeferredCall* call = deferredCallOf(event);
            (call->module->*call->operation)();
            delete call;
            return;
        }
    }
}

}  // namespace audio_modules

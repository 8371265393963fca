/*
 * Runs the part of an instance's life that both frames share: admit takes the record, open sets it
 * up, process and run move it forward, and close lets it go. On the way in, dispatch, process and
 * sendStatus note the calling thread and mark the trace before handing over to the frame's virtual
 * functions. On the way back, answer compares a callback's thread with the one noted, and only a
 * match is recorded and replied to.
 */
#include "ModuleInstance.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace audio_modules {

namespace {

std::atomic<CallTrace*> tracing{nullptr};
// Kept per thread. When a dispatch leads to a callback that dispatches again, the depth goes from
// 1 to 2, and only the outer call writes the trace and raises returned, by one.
thread_local int tracedDepth = 0;

// Marks one call into an instance in the trace; calls made inside it are part of it.
class Traced {
public:
    Traced(CallTrace::Kind kind, int32_t first, int32_t second) : trace_(tracing.load()) {
        if (trace_ == nullptr || tracedDepth++ > 0) return;
        trace_->first = first;
        trace_->second = second;
        trace_->since =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
        // Stored last, so a reader that sees the new kind finds the other fields already filled
        // in.
        trace_->kind = kind;
    }
    ~Traced() {
        if (trace_ == nullptr || --tracedDepth > 0) return;
        trace_->kind = CallTrace::Idle;
        ++trace_->returned;
    }
    Traced(const Traced&) = delete;
    Traced& operator=(const Traced&) = delete;

private:
    // Kept from construction, so the end of a call is written to the trace that got its beginning,
    // even if traceCalls has switched since.
    CallTrace* trace_;
};

}  // namespace

void traceCalls(CallTrace* trace) { tracing = trace; }

void ModuleInstance::admit(void* record, const std::string& source) {
    record_ = record;
    if (record_ == nullptr) return;
    callback_router::attach(record_, this);
    const char* missing = nullEntry();
    if (missing == nullptr) return;
    // nullEntry checks dispatch first, so any other name means that dispatch can be called to
    // close the module.
    if (std::strcmp(missing, "dispatch") != 0) dispatch(InstanceOpcode::Close);
    callback_router::detach(record_, this);
    record_ = nullptr;
    throw NullEntryError(source, missing);
}

// The rate, the block size and the audio pins' block pointers are in place before the module
// receives Open.
void ModuleInstance::open() {
    dispatch(InstanceOpcode::SetSampleRate, 0, 0, nullptr, options_.sampleRate);
    dispatch(InstanceOpcode::SetBlockSize, 0, options_.blockSize);
    listPins();
    dispatch(InstanceOpcode::Open);
}

intptr_t ModuleInstance::close() {
    const intptr_t result = dispatch(InstanceOpcode::Close);
    // Detached only after Close has returned, so callbacks made during it still arrive here.
    callback_router::detach(record_, this);
    record_ = nullptr;
    return result;
}

intptr_t ModuleInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                  float floatValue) {
    calledFromHere();
    const Traced traced(CallTrace::Dispatch, opcode, index);
    return callDispatch(opcode, index, value, pointer, floatValue);
}

void ModuleInstance::process(int32_t start, int32_t count) {
    if (count > 0 && (start < 0 || start + count > options_.blockSize)) {
        throw std::out_of_range("process beyond the host's block");
    }
    calledFromHere();
    {
        const Traced traced(CallTrace::Process, start, count);
        callProcess(start, count);
    }
    // A negative count is passed to the module but does not turn the clock back.
    clock_ += static_cast<uint32_t>(std::max(count, 0));
}

void ModuleInstance::sendStatus(int32_t index, PinStatus status) {
    calledFromHere();
    const Traced traced(CallTrace::Event, index, static_cast<int32_t>(status));
    deliver(statusEvent(index, status));
}

void ModuleInstance::run(int32_t count, const std::vector<TimedStatus>& events) {
    if (count < 0 || count > options_.blockSize) {
        throw std::out_of_range("run beyond the host's block");
    }
    std::vector<TimedStatus> ordered = events;
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const TimedStatus& a, const TimedStatus& b) { return a.offset < b.offset; });
    // Clamping after the sort keeps the order: with count 64, offsets 70, -5 and 10 become 0, 10
    // and 64.
    for (TimedStatus& event : ordered) event.offset = std::clamp(event.offset, 0, count);
    runOrdered(count, ordered);
}

void ModuleInstance::listPins() {
    pins_.clear();
    for (int32_t position = 0;; ++position) {
        HostPin pin;
        bool counted = true;
        if (!describePin(position, pin, counted)) break;
        if (!counted) continue;
        pin.listPosition = position;
        pins_.push_back(std::move(pin));
    }
    completePins();
    // Follows completePins, so that the pins' blocks are allocated and published once the list is
    // finished.
    for (HostPin& pin : pins_) {
        if (pin.kind != PinKind::Audio) continue;
        // The default is given in tenfold units: "5" fills the block with 0.5, and an empty text
        // with 0.
        pin.block.assign(options_.blockSize,
                         std::strtof(pin.defaultValue.c_str(), nullptr) / 10.0f);
        if (pin.variable != nullptr) *static_cast<float**>(pin.variable) = pin.block.data();
    }
}

int32_t ModuleInstance::findPin(const std::string& name, PinDirection direction) const {
    for (size_t i = 0; i < pins_.size(); ++i) {
        if (pins_[i].name == name && pins_[i].direction == direction) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool ModuleInstance::supplyBlock(int32_t index, float* samples) {
    HostPin& target = pin(index);
    if (target.kind != PinKind::Audio || target.variable == nullptr) return false;
    target.suppliedBlock = samples;
    *static_cast<float**>(target.variable) = samples;
    return true;
}

void ModuleInstance::fill(int32_t index, float value) {
    float* samples = block(index);
    // The length comes from the host's own block even when a supplied one is written, so that one
    // must be blockSize long.
    std::fill(samples, samples + pin(index).block.size(), value);
}

void ModuleInstance::setChoice(int32_t index, int16_t choice) {
    HostPin& target = pin(index);
    target.choice = choice;
    publish(target);
}

void ModuleInstance::setText(int32_t index, const std::string& text) {
    HostPin& target = pin(index);
    target.text = text;
    // Taken after the assignment, which may move the characters.
    target.textAddress = target.text.c_str();
    publish(target);
}

intptr_t ModuleInstance::answer(const HostCall& call) {
    if (std::this_thread::get_id() != caller_.load()) {
        // Recording or answering it would race with the calling thread.
        std::lock_guard<std::mutex> hold(foreignLock_);
        // Only the first foreign call is kept; later ones just raise the count.
        if (foreignCalls_++ == 0) firstForeign_ = call;
        return 0;
    }
    if (options_.recordCalls) calls_.push_back(call);
    return reply(call);
}

}  // namespace audio_modules

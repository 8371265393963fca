/*
 * Drives one module instance through calls and records in an Outcome what it does wrong. Audio
 * pins are offered blocks with guard samples on both sides; process fills the inputs, marks the
 * output samples, copies the blocks, makes the call and only then compares, and the checks mean
 * something only in that order. Open, close, events and processing go through call, which restores
 * the floating-point environment after each. The random generator is seeded from the context, so
 * the same calls get the same inputs again.
 */
#include "Session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "AllocationCounter.h"
#include "Errors.h"
#include "PinRoles.h"

namespace audio_modules {

namespace {

constexpr int32_t Guard = 32;
constexpr uint32_t GuardBits = 0x7FA5A5A5;  // a NaN with a payload no arithmetic produces

float guardValue() {
    float value;
    // Copies the bits, since a cast would turn the integer into an ordinary number near 2.14e9.
    std::memcpy(&value, &GuardBits, sizeof value);
    return value;
}

}  // namespace

std::string callName(int32_t start, int32_t count) {
    return "process(" + std::to_string(start) + ", " + std::to_string(count) + ")";
}

std::string statusName(int32_t status) {
    const char* const names[] = {"Static", "Changed", "Streaming"};
    // A number outside the table is shown as it came: 1 gives "Changed", 3 gives "status 3".
    return status >= 0 && status <= 2 ? names[status] : "status " + std::to_string(status);
}

// With == a NaN would differ from itself, and the guards are NaNs.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Session::Session(const Context& context, Outcome& outcome, Watch watch, Inputs inputs,
                 bool withCallback, bool honourSleep)
    : outcome_(outcome),
      watch_(watch),
      inputs_(inputs),
      random_(context.seed),
      blockSize_(context.blockSize) {
    HostOptions options;
    options.sampleRate = static_cast<float>(context.rate);
    options.blockSize = blockSize_;
    options.honourSleep = honourSleep;
    options.withCallback = withCallback;
    module_ = createInstance(context.library, options);
    if (module_ == nullptr) throw Failure(context.library.path() + " creates no instance");
    call("Open", [&] { module_->open(); });
    const std::vector<HostPin>& pins = module_->pins();
    buffers_.resize(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        if (pin.kind != PinKind::Audio) continue;
        (pin.isInput() ? ins_ : outs_).push_back(static_cast<int32_t>(i));
        // Sample 0 of the block lies at index 32: with a block of 256 the buffer holds 320
        // samples, and index 288 is the first guard behind the block.
        buffers_[i].assign(Guard + blockSize_ + Guard, guardValue());
        if (!module_->supplyBlock(static_cast<int32_t>(i), buffers_[i].data() + Guard)) {
            // An empty buffer leaves checkGuards nothing to compare for this pin.
            buffers_[i].clear();
        }
    }
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].isInput() && pinRole(pins[i]).role == PinRole::File) {
            module_->setText(static_cast<int32_t>(i), context.fixture);
            event(static_cast<int32_t>(i), PinStatus::Changed);
        }
    }
}

Session::~Session() {
    if (module_ != nullptr) close();
}

intptr_t Session::close() {
    intptr_t result = 0;
    call("Close", [&] { result = module_->close(); });
    // Without an instance the destructor does not close again.
    module_.reset();
    return result;
}

void Session::event(int32_t pin, PinStatus status) {
    call("event on pin " + std::to_string(pin), [&] { module_->sendStatus(pin, status); });
}

void Session::process(int32_t start, int32_t count) {
    for (int32_t pin : ins_) {
        if (inputs_ == Inputs::Held) break;
        float* samples = block(pin);
        for (int32_t i = 0; i < blockSize_; ++i) samples[i] = nextInput();
    }
    // A sample the module leaves unwritten keeps the guard NaN, so checkFinite reports it as well.
    for (int32_t pin : outs_) std::fill(block(pin), block(pin) + blockSize_, guardValue());
    // Taken after the inputs and guards are written, so that only the module's own writes differ
    // from it.
    if ((watch_ & WatchGuards)) before_ = buffers_;  // reuses before_'s blocks
    // Built before the counting starts, or its allocation would be charged to the module.
    const std::string name = callName(start, count);
    call(name, [&] {
        if ((watch_ & WatchAllocations)) allocation_counter::start();
        module_->process(start, count);
        // Stopped before the message is put together, whose strings allocate.
        const long allocations = allocation_counter::stop();
        if ((watch_ & WatchAllocations) && allocations > 0) {
            outcome_.fail(std::to_string(allocations) + " heap allocation" +
                          (allocations == 1 ? "" : "s") + " in " + name);
        }
    });
    if ((watch_ & WatchGuards)) checkGuards(start, count, name);
    if ((watch_ & WatchFinite)) checkFinite(start, count, name);
}

// Pin after pin in the order of outputs(), so the values of the second pin start at index count.
std::vector<float> Session::produced(int32_t start, int32_t count) {
    std::vector<float> values;
    for (int32_t pin : outs_)
        values.insert(values.end(), block(pin) + start, block(pin) + start + count);
    return values;
}

float Session::nextInput() {
    std::uniform_real_distribution<float> finite(-1.0f, 1.0f);
    if (inputs_ == Inputs::Finite) return finite(random_);
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              -1e-40f,
                              1e30f,
                              -std::numeric_limits<float>::max()};
    // Of the 14 picks, 0 to 6 take an extreme and 7 to 13 take noise, so about half the samples
    // stay ordinary.
    const size_t pick = random_() % (2 * std::size(extremes));
    return pick < std::size(extremes) ? extremes[pick] : finite(random_);
}

void Session::checkGuards(int32_t start, int32_t count, const std::string& name) {
    const std::vector<HostPin>& pins = module_->pins();
    for (size_t pin = 0; pin < buffers_.size(); ++pin) {
        const bool output = pins[pin].isOutput();
        for (size_t i = 0; i < buffers_[pin].size(); ++i) {
            const int32_t position = static_cast<int32_t>(i) - Guard;
            // After process(64, 16) an output may differ at samples 64 to 79; a change at 80, or
            // anywhere in an input, fails. A negative count is an empty stretch.
            const bool inside =
                output && position >= start && position < start + std::max(count, 0);
            if (inside || sameBits(buffers_[pin][i], before_[pin][i])) continue;
            outcome_.fail(name + " wrote sample " + std::to_string(position) + " of " +
                          (output ? "output" : "input") + " \"" + pins[pin].name + "\"");
            return;
        }
    }
}

void Session::checkFinite(int32_t start, int32_t count, const std::string& name) {
    for (int32_t pin : outs_) {
        for (int32_t i = start; i < start + count; ++i) {
            if (std::isfinite(block(pin)[i])) continue;
            outcome_.fail(name + " gave " + std::to_string(block(pin)[i]) + " at sample " +
                          std::to_string(i) + " of \"" + module_->pins()[pin].name + "\"");
            return;
        }
    }
}

}  // namespace audio_modules

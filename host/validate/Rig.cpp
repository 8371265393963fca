/*
 * Builds a module instance, gives its audio pins blocks of samples and runs it, and turns pin
 * settings into levels to feed it. Levels are volts divided by ten, so 1.0 is 10 V. The
 * constructor opens the instance and the destructor closes it, with process in between. Around all
 * three the caller's floating-point environment is put back if the module changed it, or later
 * arithmetic would run under the module's settings.
 */
#include "Rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Errors.h"
#include "FpEnvironment.h"
#include "PinRoles.h"
#include "PinSettings.h"

namespace audio_modules {

namespace {

// Samples of zeros on each side of a block, so a write that strays up to this far stays inside the
// buffer.
constexpr int32_t Room = 32;

}  // namespace

// Text after the number is ignored, so "5 V" gives 0.5; text without a number, or an infinite one,
// gives 0.
float defaultLevel(const HostPin& pin) {
    char* end = nullptr;
    const double volts = std::strtod(pin.defaultValue.c_str(), &end);
    return end != pin.defaultValue.c_str() && std::isfinite(volts)
               ? static_cast<float>(volts / 10.0)
               : 0.0f;
}

// On false, low and high keep what they held, which sweptValues relies on for its defaults.
bool declaredRange(const HostPin& pin, float& low, float& high) {
    double lowVolts = 0.0, highVolts = 0.0;
    if (!declaredRange(pin, lowVolts, highVolts)) return false;
    if (!std::isfinite(lowVolts) || !std::isfinite(highVolts) || lowVolts == highVolts) {
        return false;
    }
    low = static_cast<float>(lowVolts / 10.0);
    high = static_cast<float>(highVolts / 10.0);
    return true;
}

std::string voltsText(float level) {
    if (std::isnan(level)) return "NaN";
    if (std::isinf(level)) return level > 0 ? "+inf V" : "-inf V";
    char text[32];
    std::snprintf(text, sizeof text, "%g V", static_cast<double>(level) * 10.0);
    return text;
}

std::vector<float> sweptValues(const HostPin& pin) {
    float low = -1.2f, high = 1.2f;
    if (declaredRange(pin, low, high)) {
        // A quarter of the range is added at each end: 0 to 1 is swept from -0.25 to 1.25 in steps
        // of 0.0625, so steps 4 and 20 land on the declared limits.
        const float margin = (high - low) / 4;
        low -= margin;
        high += margin;
    }
    std::vector<float> values;
    for (int step = 0; step <= 24; ++step) values.push_back(low + (high - low) * step / 24);
    return values;
}

std::vector<SweepBase> sweepBases(const std::vector<HostPin>& pins,
                                  const std::vector<int32_t>& controls) {
    // The first base names no control, as -1 is no pin index, so the result is never empty.
    std::vector<SweepBase> bases = {{-1, 0.0f}};
    for (int32_t control : controls) {
        float low, high;
        if (declaredRange(pins[control], low, high)) bases.push_back({control, high});
    }
    return bases;
}

Rig::Rig(const Context& context) : blockSize_(context.blockSize) {
    HostOptions options;
    options.sampleRate = static_cast<float>(context.rate);
    options.blockSize = blockSize_;
    options.honourSleep = false;
    options.recordCalls = false;
    module_ = createInstance(context.library, options);
    if (module_ == nullptr) throw Failure(context.library.path() + " creates no instance");
    const FpEnvironment caller = FpEnvironment::current();
    module_->open();
    if (!caller.keptBy(FpEnvironment::current())) caller.install();
    const std::vector<HostPin>& pins = module_->pins();
    // Sized once before the loop, since the module is handed pointers into these buffers.
    buffers_.resize(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        const int32_t index = static_cast<int32_t>(i);
        if (pin.kind == PinKind::Audio) {
            if (pin.isOutput()) {
                outputs_.push_back(index);
            } else {
                (isSignalPin(pin) ? signals_ : controls_).push_back(index);
            }
            buffers_[i].assign(Room + blockSize_ + Room, 0.0f);
            if (!module_->supplyBlock(index, buffers_[i].data() + Room)) buffers_[i].clear();
            if (pin.isInput()) hold(index, defaultLevel(pin));
        } else if (pin.isInput() && pinRole(pin).role == PinRole::File) {
            module_->setText(index, context.fixture);
            event(index, PinStatus::Changed);
        }
    }
}

Rig::~Rig() {
    const FpEnvironment caller = FpEnvironment::current();
    module_->close();
    if (!caller.keptBy(FpEnvironment::current())) caller.install();
}

// Fills the whole block, whatever part of it process is later asked to run.
void Rig::hold(int32_t pin, float level) { std::fill(block(pin), block(pin) + blockSize_, level); }

void Rig::process(int32_t start, int32_t count) {
    const FpEnvironment caller = FpEnvironment::current();
    module_->process(start, count);
    if (!caller.keptBy(FpEnvironment::current())) caller.install();
}

}  // namespace audio_modules

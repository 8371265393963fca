// The module at the values its controls really take: defaults, the ends of declared ranges and
// beyond, 0 V, infinities and NaN, and the level of its output for a steady input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Checks.h"
#include "PinRoles.h"
#include "Rig.h"

namespace audio_modules {

namespace {

constexpr float SignalLevel = 0.5f;  // 5 V: the signal inputs' peak in the runaway check
constexpr int Blocks = 6;            // each value is held this many blocks

// A control's values to hold, each once: its default, 0 V, its range's ends and a quarter of
// the range beyond (±10 and ±12 V when it declares none), the infinities and NaN.
std::vector<float> heldValues(const HostPin& pin) {
    float low = -1.0f, high = 1.0f;
    const float margin = declaredRange(pin, low, high) ? (high - low) / 4 : 0.2f;
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> values;
    for (float value : {defaultLevel(pin), 0.0f, low, high, low - margin, high + margin, infinity,
                        -infinity, std::numeric_limits<float>::quiet_NaN()}) {
        const bool held = std::any_of(values.begin(), values.end(),
                                      [&](float other) { return sameBits(value, other); });
        if (!held) values.push_back(value);
    }
    return values;
}

// Noise of peak `level` on the signal inputs; silence for 0.
void noise(Rig& rig, std::mt19937& random, float level) {
    std::uniform_real_distribution<float> samples(-level, level);
    for (int32_t pin : rig.signals()) {
        float* block = rig.block(pin);
        for (int32_t i = 0; i < rig.blockSize(); ++i) block[i] = level > 0 ? samples(random) : 0;
    }
}

// The first non-finite sample of the last call on `outputs` as "NaN at sample 3 of "Out"";
// empty when every one is finite. `peak` gets the largest magnitude.
std::string firstNonFinite(Rig& rig, const std::vector<int32_t>& outputs, float& peak) {
    for (int32_t pin : outputs) {
        const float* block = rig.block(pin);
        for (int32_t i = 0; i < rig.blockSize(); ++i) {
            if (!std::isfinite(block[i])) {
                return std::string(std::isnan(block[i]) ? "NaN" : "an infinity") + " at sample " +
                       std::to_string(i) + " of \"" + rig.name(pin) + "\"";
            }
            peak = std::max(peak, std::fabs(block[i]));
        }
    }
    return "";
}

// Each control in turn held at each of its values, the others at their defaults, once with
// the status Static after a Changed (held for whole blocks) and once Streaming, over noise and
// over silence on the signal inputs. Finite values must give finite output; the others must
// only be survived.
Outcome checkControlValues(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    const std::vector<int32_t> controls = Rig(context).controls();
    std::vector<int32_t> pins = controls;
    pins.push_back(-1);  // every control at its default
    for (int32_t control : pins) {
        const std::vector<float> values = control < 0
                                              ? std::vector<float>{0.0f}
                                              : heldValues(Rig(context).module().pins()[control]);
        for (float value : values) {
            for (PinStatus status : {PinStatus::Static, PinStatus::Streaming}) {
                for (bool silence : {false, true}) {
                    Rig rig(context);
                    if (control >= 0) {
                        rig.hold(control, value);
                        rig.event(control, status == PinStatus::Static ? PinStatus::Changed
                                                                       : PinStatus::Streaming);
                    }
                    for (int block = 0; block < Blocks; ++block) {
                        noise(rig, random, silence ? 0.0f : 1.0f);
                        rig.process(0, context.blockSize);
                        if (block == 0 && control >= 0 && status == PinStatus::Static) {
                            rig.event(control, PinStatus::Static);
                        }
                        float peak = 0.0f;
                        const std::string bad = firstNonFinite(rig, rig.outputs(), peak);
                        if (bad.empty() || !std::isfinite(value)) continue;
                        const std::string held =
                            control < 0
                                ? "every control at its default"
                                : "\"" + rig.name(control) + "\" held at " + voltsText(value) +
                                      " (" + statusName(static_cast<int32_t>(status)) + ")";
                        outcome.fail(held + ", " + (silence ? "silence" : "noise") +
                                     " on the signal inputs: " + bad + " in block " +
                                     std::to_string(block) + ", " + callName(0, context.blockSize));
                        return outcome;
                    }
                }
            }
        }
    }
    return outcome;
}

std::string decibels(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", 20.0 * std::log10(ratio));
    return text;
}

constexpr int StepBlocks = 1;          // blocks at each step of a sweep
constexpr int32_t HoldSamples = 8192;  // at the sweep's end, where a slow runaway grows

// For noise of a fixed level on the signal inputs, each control swept up and down across and
// past its range (sweptValues) in one instance, each step held for whole blocks, then held at
// the end, the others as sweepBases holds them: the signal outputs' peak stays finite and
// within --max-gain of the input's (of 5 V for a module without signal inputs).
Outcome checkRunaway(const Context& context) {
    Outcome outcome;
    std::mt19937 random(context.seed);
    const double ratio = std::pow(10.0, context.maxGain / 20.0);
    const double bound = SignalLevel * ratio;
    std::vector<int32_t> controls;
    std::vector<HostPin> pins;
    {
        Rig rig(context);
        controls = rig.controls();
        pins = rig.module().pins();
    }
    const std::vector<SweepBase> bases = sweepBases(pins, controls);
    const int holdBlocks = std::max(1, HoldSamples / context.blockSize);
    for (int32_t control : controls) {
        std::vector<float> values = sweptValues(pins[control]);
        for (const SweepBase& base : bases) {
            if (base.pin == control) continue;
            for (bool up : {true, false}) {
                Rig rig(context);
                std::vector<int32_t> signals;  // a control output (a position, say) is unbound
                for (int32_t pin : rig.outputs()) {
                    if (isSignalPin(pins[pin])) signals.push_back(pin);
                }
                std::string others;
                if (base.pin >= 0) {
                    rig.hold(base.pin, base.value);
                    rig.event(base.pin, PinStatus::Changed);
                    others = " and \"" + pins[base.pin].name + "\" at " + voltsText(base.value);
                }
                const int steps = static_cast<int>(values.size());
                for (int block = 0; block < steps * StepBlocks + holdBlocks; ++block) {
                    const int step = std::min(block / StepBlocks, steps - 1);
                    const float value = values[up ? step : steps - 1 - step];
                    const bool first = block % StepBlocks == 0 && block / StepBlocks < steps;
                    if (first) {
                        rig.hold(control, value);
                        rig.event(control, PinStatus::Changed);
                    }
                    noise(rig, random, SignalLevel);
                    rig.process(0, context.blockSize);
                    if (first) rig.event(control, PinStatus::Static);
                    const std::string held =
                        "with \"" + pins[control].name + "\" at " + voltsText(value) + others +
                        " (swept " + (up ? "up" : "down") + ", block " + std::to_string(block) +
                        ", " + callName(0, context.blockSize) + ")";
                    float peak = 0.0f;
                    if (const std::string bad = firstNonFinite(rig, signals, peak); !bad.empty()) {
                        outcome.fail(bad + " " + held + ", for noise of " + voltsText(SignalLevel) +
                                     " in");
                        return outcome;
                    }
                    if (peak > bound) {
                        outcome.fail("output peak " + voltsText(peak) + " " + held + ", " +
                                     decibels(peak / SignalLevel) + " above noise of " +
                                     voltsText(SignalLevel) + " in, beyond --max-gain " +
                                     decibels(ratio));
                        return outcome;
                    }
                }
            }
        }
    }
    return outcome;
}

}  // namespace

const std::vector<Check>& levelChecks() {
    static const std::vector<Check> checks = {
        {"control-values",
         "controls at defaults, range ends and beyond, 0 V, infinities and NaN, held and streaming",
         checkControlValues},
        {"runaway", "no runaway level with a control swept across and past its range",
         checkRunaway},
    };
    return checks;
}

}  // namespace audio_modules

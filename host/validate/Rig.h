#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "Session.h"

namespace audio_modules {

// A pin's default as a stream value (its volts / 10); 0 when it gives none.
float defaultLevel(const HostPin& pin);

// The range an audio pin declares ("MAX,MIN,..." in volts) as stream values; false when it
// declares none.
bool declaredRange(const HostPin& pin, float& low, float& high);

// "2.5 V", "+inf V", "NaN", for messages about a stream value.
std::string voltsText(float level);

// A control's sweep, from low to high: across its declared range and a quarter of it beyond on
// both sides in 24 steps; across ±12 V in steps of 1 V when it declares none.
std::vector<float> sweptValues(const HostPin& pin);

// What the other controls hold while one is swept: pin -1, every one its default; or one with
// a declared range at its top, since boosts are what let a level run away.
struct SweepBase {
    int32_t pin;
    float value;
};
std::vector<SweepBase> sweepBases(const std::vector<HostPin>& pins,
                                  const std::vector<int32_t>& controls);

// One opened instance for the checks that choose every input's value themselves: the cost,
// the level and the caller-environment checks. Its audio pins point into blocks with room on
// both sides, so that a module writing past its stretch harms nothing here (the guards check
// reports that); its file pins read the context's fixture, its controls start at their
// defaults.
class Rig {
public:
    explicit Rig(const Context& context);  // throws Failure
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    ModuleInstance& module() { return *module_; }
    int32_t blockSize() const { return blockSize_; }
    const std::vector<int32_t>& signals() const { return signals_; }    // signal inputs
    const std::vector<int32_t>& controls() const { return controls_; }  // other audio inputs
    const std::vector<int32_t>& outputs() const { return outputs_; }
    const std::string& name(int32_t pin) const { return module_->pins()[pin].name; }

    float* block(int32_t pin) { return module_->block(pin); }
    void hold(int32_t pin, float level);
    void event(int32_t pin, PinStatus status) { module_->sendStatus(pin, status); }
    // One process call; the floating-point environment it changed is put back.
    void process(int32_t start, int32_t count);

private:
    int32_t blockSize_;
    std::unique_ptr<ModuleInstance> module_;
    std::vector<std::vector<float>> buffers_;
    std::vector<int32_t> signals_;
    std::vector<int32_t> controls_;
    std::vector<int32_t> outputs_;
};

}  // namespace audio_modules

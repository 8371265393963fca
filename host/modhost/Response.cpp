/*
 * Measures a module's magnitude response by rendering an impulse through it and evaluating the
 * Fourier sum of the output at logarithmically spaced frequencies. The settings are used twice: a
 * separately loaded instance checks them and gives the cut frequencies, then the same texts go to
 * a one-stage chain that renders. Both steps must succeed before a curve is returned.
 */
#include "Response.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "Chain.h"
#include "Errors.h"
#include "HostedModule.h"
#include "ModuleLookup.h"
#include "PinSettings.h"

namespace {

constexpr int64_t ImpulseLength = 65536;
constexpr float ImpulseHeight = 0.1f;  // one volt
constexpr int Points = 480;

// Checks the settings (a ramp has no single response) and finds the frequencies that the
// module's "... Cut" pins stand for, at one volt per octave with 5 volts at 440 Hz.
void readSettings(const std::string& module, const std::vector<std::string>& settings, int rate,
                  ResponseCurve& curve) {
    const std::unique_ptr<ModuleLibrary> library = loadModule(module);
    HostOptions options;
    options.sampleRate = static_cast<float>(rate);
    std::unique_ptr<HostedModule> instance = hostModule(*library, options);
    if (instance == nullptr) throw Failure(library->path() + " creates no instance");
    instance->open();
    const std::vector<HostPin>& pins = instance->pins();
    std::vector<PinSetting> parsed;
    for (const std::string& text : settings) {
        parsed.push_back(parseSetting(text, pins, moduleLabel(module)));
        if (parsed.back().kind == PinSetting::Kind::Ramp) {
            throw UsageError("a plot needs fixed settings, not the ramp " + text);
        }
    }
    const std::string suffix = " Cut";
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        if (pin.direction != PinDirection::In || pin.name.size() <= suffix.size() ||
            pin.name.compare(pin.name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // Text that does not start with a number reads as 0 volts, which gives 13.75 Hz and is
        // raised to 20 below.
        double volts = std::strtod(pin.defaultValue.c_str(), nullptr);
        // There is no early exit, so when a pin is set twice the later setting wins. A setting of
        // 0.5 is 5 volts, hence 440 Hz.
        for (const PinSetting& setting : parsed) {
            if (setting.pin == static_cast<int32_t>(i)) volts = setting.from * 10.0;
        }
        const double hz = 440.0 * std::pow(2.0, volts - 5.0);
        curve.bandHz.push_back(std::clamp(hz, 20.0, rate / 2.0));
        curve.bandNames.push_back(pin.name.substr(0, pin.name.size() - suffix.size()));
    }
}

}  // namespace

ResponseCurve measureResponse(const std::string& module, const std::vector<std::string>& settings,
                              int rate) {
    ResponseCurve curve;
    for (const std::string& setting : settings) {
        curve.label += (curve.label.empty() ? "" : ", ") + setting;
    }
    if (curve.label.empty()) curve.label = "default settings";
    readSettings(module, settings, rate, curve);

    Audio impulse;
    impulse.rate = rate;
    impulse.channels = 1;
    impulse.samples.assign(ImpulseLength, 0.0f);
    impulse.samples[0] = ImpulseHeight;
    ChainPlan plan;
    plan.stages.push_back({module, settings, {}});
    MemorySource source(impulse);
    plan.input = &source;
    plan.rate = rate;
    plan.frames = ImpulseLength;
    MemorySink sink;
    renderChain(plan, sink);
    const Audio& response = sink.audio();

    const double low = std::log(20.0), high = std::log(rate / 2.0);
    for (int p = 0; p < Points; ++p) {
        // The first point is 20 Hz and the last rate / 2; at 48000 Hz each is about 1.5 percent
        // above the one before.
        const double hz = std::exp(low + (high - low) * p / (Points - 1));
        // H(f) = sum of h[n] e^(-i 2 pi f n / rate), the phasor turned one step per sample.
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / rate);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (int64_t n = 0; n < response.frames(); ++n) {
            sum += static_cast<double>(response.samples[n * response.channels]) * phasor;
            phasor *= step;
            // Rounding in the repeated products slowly changes the phasor's length, which would
            // scale the later samples, so it is set back to 1 every 1024 samples.
            if ((n & 1023) == 1023) phasor /= std::abs(phasor);
        }
        curve.hz.push_back(hz);
        // Dividing by the impulse's height puts unity gain at 0 dB: a sum of 0.05 gives 0.5, about
        // -6 dB. The lower limit makes silence -120 dB instead of minus infinity.
        curve.db.push_back(20.0 * std::log10(std::max(std::abs(sum) / ImpulseHeight, 1e-6)));
    }
    return curve;
}

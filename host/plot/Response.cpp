/*
 * Measures a module's frequency response by rendering a single-sample impulse through it and
 * transforming the output at log-spaced frequencies. The module is first opened by itself, so that
 * settings and pins are checked and the "... Cut" frequencies are known before any rendering. Two
 * renders at different heights follow: the first becomes the curve, and the second serves only to
 * show how far the response depends on level.
 */
#include "Response.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "Chain.h"
#include "CreateInstance.h"
#include "Errors.h"
#include "ModuleLookup.h"
#include "PinSettings.h"
#include "System.h"

namespace audio_modules {

namespace {

constexpr int64_t ImpulseLength = 65536;
// One volt, and a tenth of it for the second measurement.
constexpr float ImpulseHeights[] = {0.1f, 0.01f};
// At a rate of 48000 the axis spans 20 to 24000 Hz, about 10.2 octaves, which gives some 47 points
// per octave.
constexpr int Points = 480;

// Checks the settings (a ramp has no single response) and finds the frequencies that the
// module's "... Cut" pins stand for, at one volt per octave with 5 volts at 440 Hz.
void readSettings(const std::string& module, const std::vector<std::string>& settings, int rate,
                  const ModuleFinder& modules, ResponseCurve& curve) {
    // A crash while the pins are read names the module (os::setActivity).
    const std::string who = moduleLabel(module) + " (" + modules.locate(module) + ")";
    // Clears the activity on every way out, exceptions included. The library and the instance are
    // declared later and so destroyed earlier, which keeps their closing under this activity;
    // `who` is declared earlier and outlives it.
    struct ActivityEnd {
        ~ActivityEnd() { os::setActivity(nullptr, nullptr); }
    } activityEnd;
    os::setActivity(who.c_str(), "while reading its pins");
    const std::unique_ptr<ModuleLibrary> library = modules.load(module);
    HostOptions options;
    options.sampleRate = static_cast<float>(rate);
    std::unique_ptr<ModuleInstance> instance = createInstance(*library, options);
    if (instance == nullptr) throw Failure(library->path() + " creates no instance");
    instance->open();
    const std::vector<HostPin>& pins = instance->pins();
    const bool fed = std::any_of(pins.begin(), pins.end(), [](const HostPin& pin) {
        return pin.isInput() && isSignalPin(pin);
    });
    if (!fed) {
        throw UsageError(
            "a plot measures the response to an impulse at a signal input (an audio input named "
            "\"In\" or \"Input\"), and " +
            moduleLabel(module) +
            " has none: it makes its sound from its own source, so it has no response to draw");
    }
    // Parsing needs the pins, which is why an instance is opened before the settings can be
    // checked.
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
        // The size test comes first so that the subtraction in the comparison cannot wrap below
        // zero; it also skips a pin named just " Cut", which would leave an empty band name.
        if (!pin.isInput() || pin.name.size() <= suffix.size() ||
            pin.name.compare(pin.name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // The default is text in volts, while a setting's `from` is in sample units of ten volts,
        // hence the factor. With several settings for one pin, the last counts.
        double volts = std::strtod(pin.defaultValue.c_str(), nullptr);
        for (const PinSetting& setting : parsed) {
            if (setting.pin == static_cast<int32_t>(i)) volts = setting.from * 10.0;
        }
        // For example, 7 volts lie two octaves above 5, so they give 440 * 4 = 1760 Hz. The clamp
        // keeps every band line on the plot's frequency axis.
        const double hz = 440.0 * std::pow(2.0, volts - 5.0);
        curve.bandHz.push_back(std::clamp(hz, 20.0, rate / 2.0));
        curve.bandNames.push_back(pin.name.substr(0, pin.name.size() - suffix.size()));
    }
}

// The module's gain in dB at each frequency, measured with an impulse of `height`.
std::vector<double> magnitudesDb(const std::string& module,
                                 const std::vector<std::string>& settings, int rate, float height,
                                 const ModuleFinder& modules, std::vector<double>& hz,
                                 Diagnostics& diagnostics) {
    Audio impulse;
    impulse.rate = rate;
    impulse.channels = 1;
    impulse.samples.assign(ImpulseLength, 0.0f);
    impulse.samples[0] = height;
    ChainPlan plan;
    plan.stages.push_back({module, settings, {}});
    // The plan holds only a pointer to the source, so the source has to live until renderChain
    // returns.
    MemoryFrameSource source(impulse);
    plan.input = &source;
    plan.rate = rate;
    plan.frames = ImpulseLength;
    plan.modules = modules;
    MemoryFrameSink sink;
    renderChain(plan, sink, diagnostics);
    const Audio& response = sink.audio();

    const double low = std::log(20.0), high = std::log(rate / 2.0);
    // The caller passes the same vector for both heights, so it is emptied first. Point 0 lands on
    // 20 Hz and the last on half the rate, with equal ratios between neighbours.
    hz.clear();
    std::vector<double> db;
    for (int p = 0; p < Points; ++p) {
        hz.push_back(std::exp(low + (high - low) * p / (Points - 1)));
        // H(f) = sum of h[n] e^(-i 2 pi f n / rate), the phasor turned one step per sample.
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz.back() / rate);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (int64_t n = 0; n < response.frames(); ++n) {
            // Only the first channel is read from the interleaved frames.
            sum += static_cast<double>(response.samples[n * response.channels]) * phasor;
            phasor *= step;
            // Repeated multiplication lets rounding move the phasor's length away from 1, so it is
            // scaled back every 1024 samples.
            if ((n & 1023) == 1023) phasor /= std::abs(phasor);
        }
        // Dividing by the height puts a module that passes its input unchanged at 0 dB for either
        // impulse. The floor of 1e-6 keeps the logarithm finite and limits the curve to -120 dB.
        db.push_back(20.0 * std::log10(std::max(std::abs(sum) / height, 1e-6)));
    }
    return db;
}

}  // namespace

ResponseCurve measureResponse(const std::string& module, const std::vector<std::string>& settings,
                              int rate, const ModuleFinder& modules, Diagnostics& diagnostics) {
    ResponseCurve curve;
    for (const std::string& setting : settings) {
        curve.label += (curve.label.empty() ? "" : ", ") + setting;
    }
    if (curve.label.empty()) curve.label = "default settings";
    readSettings(module, settings, rate, modules, curve);

    std::vector<double> levels[std::size(ImpulseHeights)];
    for (size_t level = 0; level < std::size(ImpulseHeights); ++level) {
        levels[level] = magnitudesDb(module, settings, rate, ImpulseHeights[level], modules,
                                     curve.hz, diagnostics);
    }
    curve.db = levels[0];
    const double loudest = *std::max_element(curve.db.begin(), curve.db.end());
    // For a linear module both levels agree, because each was divided by its own impulse height;
    // what remains is the dependence on level.
    for (size_t p = 0; p < curve.db.size(); ++p) {
        // Far below the peak the difference is rounding, not a nonlinearity.
        if (curve.db[p] < loudest - 60.0) continue;
        curve.levelDifferenceDb =
            std::max(curve.levelDifferenceDb, std::fabs(levels[0][p] - levels[1][p]));
    }
    return curve;
}

}  // namespace audio_modules

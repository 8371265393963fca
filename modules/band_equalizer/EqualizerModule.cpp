#include "EqualizerModule.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "FloatingPointGuard.h"

const char* const EqualizerModule::about =
    "Morvekthane Penta EQ 5\n"
    "Version 0.90\n"
    "A five-band parametric equalizer for one audio signal: a low shelf, three peaking bands "
    "and a high shelf, run in that order.\n"
    "Input: the signal. Output: the equalized signal.\n"
    "Cut: the band's frequency, one volt per octave, 5 volts at 440 Hz.\n"
    "Slope (shelves): the steepness of the shelf, 0 to 10 volts.\n"
    "BW (peaks): the width of the peak, 0 to 2.5 volts, wider with more volts.\n"
    "Gain: one decibel per volt, from -24 to +24 dB.\n"
    "Controls are read at the start of each block and when the host reports a change.\n";

namespace {

struct PinEntry {
    const char* name;
    const char* defaultValue;
    const char* extra;
};

constexpr const char* GainRange = "24,-24,24,-24";

constexpr PinEntry pinEntries[EqualizerModule::PinCount] = {
    {"Input", "0", nullptr},         {"Low Cut", "4", nullptr},    {"Low Slope", "3", nullptr},
    {"Low Gain", "0", GainRange},    {"Mid-Lo Cut", "4", nullptr}, {"Mid-Lo BW", "3", nullptr},
    {"Mid-Lo Gain", "0", GainRange}, {"Mid Cut", "4", nullptr},    {"Mid BW", "3", nullptr},
    {"Mid Gain", "0", GainRange},    {"Mid-Hi Cut", "4", nullptr}, {"Mid-Hi BW", "3", nullptr},
    {"Mid-Hi Gain", "0", GainRange}, {"Hi Cut", "4", nullptr},     {"Hi Slope", "3", nullptr},
    {"Hi Gain", "0", GainRange},     {"Output", nullptr, nullptr},
};

bool isShelf(int32_t band) { return band == EqualizerModule::Low || band == EqualizerModule::Hi; }

// Replaces output samples smaller than about 5e-26, denormals included, by zero.
constexpr float FlushOffset = 1e-18f;

}  // namespace

EqualizerModule::EqualizerModule(HostCallback callback) : EventModuleBase(callback) {
    setProcessFunction(static_cast<ProcessOperation>(&EqualizerModule::subProcess));
}

bool EqualizerModule::getModuleInfo(EventModuleInfo& info) {
    info.identifier = identifier;
    info.name = name;
    info.about = about;
    return true;
}

bool EqualizerModule::getPinProperties(int32_t index, EventPinProperties& properties) {
    if (index < 0 || index >= PinCount) return false;
    const PinEntry& entry = pinEntries[index];
    properties.variable = &pins_[index];
    properties.direction = index == Output ? 1 : 0;
    properties.datatype = static_cast<int32_t>(EventPinDatatype::Audio);
    properties.name = entry.name;
    if (entry.defaultValue != nullptr) properties.defaultValue = entry.defaultValue;
    if (entry.extra != nullptr) properties.extra = entry.extra;
    return true;
}

void EqualizerModule::open() {
    EventModuleBase::open();
    rate_ = sampleRate();
    fp::ExtendedPrecision extended;
    for (int32_t band = 0; band < BandCount; ++band) {
        sections_[band].clear();
        const float frequency = pinToHz(band == Low ? 0.3f : band == Hi ? 0.6f : 0.4f, rate_);
        const float shape = isShelf(band) ? pinToSlope(0.8f) : pinToBandwidth(0.3f);
        parameters_[band] = {frequency, shape, 0.0f};
        cache_[band] = {0.0f, 0.0f, 0.0f};
    }
}

void EqualizerModule::onPinStatus(EventPin&) {
    int32_t status = pin(Input).status();
    for (int32_t i = FirstControl; i < Output; ++i) status = std::max(status, pin(i).status());
    pin(Output).sendStatus(static_cast<PinStatus>(status), sampleClock());
}

void EqualizerModule::readControls(int32_t band, int32_t start) {
    bool changed = false;
    for (int32_t control = 0; control < ControlCount; ++control) {
        const float value = pins_[FirstControl + band * ControlCount + control][start];
        // A value that is not a number never differs: the band keeps its parameter.
        if (std::isnan(value) || value == cache_[band][control]) continue;
        float& parameter = parameters_[band][control];
        switch (control) {
            case Cut:
                parameter = pinToHz(value, rate_);
                break;
            case Shape:
                parameter = isShelf(band) ? pinToSlope(value) : pinToBandwidth(value);
                break;
            default:
                parameter = pinToGain(value);
                break;
        }
        cache_[band][control] = value;
        changed = true;
    }
    if (changed) design(band);
}

void EqualizerModule::design(int32_t band) {
    const Triple& p = parameters_[band];
    BiquadSection& section = sections_[band];
    switch (band) {
        case Low:
            section.designLowShelf(p[Cut], p[Gain], p[Shape], rate_);
            break;
        case Hi:
            section.designHighShelf(p[Cut], p[Gain], p[Shape], rate_);
            break;
        default:
            section.designPeak(p[Cut], p[Gain], p[Shape], rate_);
            break;
    }
}

void EqualizerModule::subProcess(int32_t start, int32_t count) {
    // Hosts may call from threads whose x87 runs at 53 bits; the sections need all 64.
    fp::ExtendedPrecision extended;
    for (int32_t band = 0; band < BandCount; ++band) readControls(band, start);

    // In pieces whose pipeline steps (up to count + 4) cannot overflow; every sample still
    // takes the same operations.
    constexpr int32_t maxPiece = 1 << 24;
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, maxPiece);
        runSections(pins_[Input] + start + done, pins_[Output] + start + done, piece);
        done += piece;
    }
    for (BiquadSection& section : sections_) section.clearIfNotFinite();
}

// A software pipeline: in step i section k works on sample i − k, so the five recursions of a
// step do not wait for each other. Every sample still passes the sections in order, each
// through BiquadSection::output; only the order of independent work changes.
void EqualizerModule::runSections(const float* in, float* out, int32_t count) {
    constexpr int32_t last = BandCount - 1;
    auto flush = [](float y) { return (y + FlushOffset) - FlushOffset; };
    std::array<float, BandCount> waiting{};  // waiting[k]: section k's next input, k > 0

    // The steps where the pipeline fills or drains: only some sections have a sample.
    auto partialStep = [&](int32_t i) {
        for (int32_t k = last; k >= 0; --k) {
            const int32_t t = i - k;
            if (t < 0 || t >= count) continue;
            const float y = sections_[k].processSample(k == 0 ? in[t] : waiting[k]);
            if (k == last) {
                out[t] = flush(y);
            } else {
                waiting[k + 1] = y;
            }
        }
    };

    // The full steps, two at a time: each history value stays in its slot and the two slots
    // of a pair swap roles from step to step, so no value is copied along. In phase p,
    // slot p holds the older value and receives the new one. Coefficients and slots stay in
    // the module, where the compiler loads each single value afresh as an operand: local
    // copies would be widened once and spilled, and wide loads and stores cost more.
    auto phase = [&](auto p, int32_t i) {
        constexpr int32_t o = decltype(p)::value, r = 1 - o;  // older, more recent
        auto section = [&](int32_t k, float x) {
            Slots& s = slots_[k];
            const float y =
                BiquadSection::output(sections_[k].normalised(), x, s.x[r], s.x[o], s.y[r], s.y[o]);
            s.x[o] = x;
            s.y[o] = y;
            return y;
        };
        out[i - last] = flush(section(4, waiting[4]));
        waiting[4] = section(3, waiting[3]);
        waiting[3] = section(2, waiting[2]);
        waiting[2] = section(1, waiting[1]);
        waiting[1] = section(0, in[i]);
    };

    int32_t i = 0;
    for (; i < std::min(count, last); ++i) partialStep(i);
    if (i < count) {
        for (int32_t k = 0; k < BandCount; ++k) {
            const BiquadSection::History& h = sections_[k].history();
            slots_[k] = {{h.x2, h.x1}, {h.y2, h.y1}};
        }
        const std::integral_constant<int32_t, 0> first;
        const std::integral_constant<int32_t, 1> second;
        for (; i + 1 < count; i += 2) {
            phase(first, i);
            phase(second, i + 1);
        }
        // After an even number of steps slot 1 holds the most recent values.
        int32_t recent = 1;
        if (i < count) {
            phase(first, i++);
            recent = 0;
        }
        for (int32_t k = 0; k < BandCount; ++k) {
            const Slots& s = slots_[k];
            sections_[k].history() = {s.x[recent], s.x[1 - recent], s.y[recent], s.y[1 - recent]};
        }
    }
    for (; i < count + last; ++i) partialStep(i);
}

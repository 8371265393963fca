#include "EqualizerModule.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_modules {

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

constexpr const char* GainRange = "24,-24,24,-24";

constexpr PinDirection In = PinDirection::In;
constexpr EventPinDatatype Audio = EventPinDatatype::Audio;

// What a band keeps from open until its control first reads other than exactly 0 V: the low
// shelf at 110 Hz, the peaks at 220 Hz, the high shelf at 880 Hz, slope 0.8 and bandwidth 1.2.
// They are held as pin values and go through the controls' own conversions, so that they round
// as a control of that value would.
constexpr float OpenLowCut = 0.3f;
constexpr float OpenMidCut = 0.4f;
constexpr float OpenHiCut = 0.6f;
constexpr float OpenSlope = 0.8f;
constexpr float OpenBandwidth = 0.3f;

// How far above the input times the boosts a history may ring: the sections' overshoot and the
// sum of their impulse responses' magnitudes, which a cut takes up to about twice its gain.
constexpr double RingingRoom = 4.0;

bool isShelf(int32_t band) { return band == EqualizerModule::Low || band == EqualizerModule::Hi; }

}  // namespace

EqualizerModule::EqualizerModule(HostCallback callback)
    : EventModuleBase(callback),
      pinList_{
          {&pins_[0], In, Audio, "Input", "0"},
          {&pins_[1], In, Audio, "Low Cut", "4"},
          {&pins_[2], In, Audio, "Low Slope", "3"},
          {&pins_[3], In, Audio, "Low Gain", "0", GainRange},
          {&pins_[4], In, Audio, "Mid-Lo Cut", "4"},
          {&pins_[5], In, Audio, "Mid-Lo BW", "3"},
          {&pins_[6], In, Audio, "Mid-Lo Gain", "0", GainRange},
          {&pins_[7], In, Audio, "Mid Cut", "4"},
          {&pins_[8], In, Audio, "Mid BW", "3"},
          {&pins_[9], In, Audio, "Mid Gain", "0", GainRange},
          {&pins_[10], In, Audio, "Mid-Hi Cut", "4"},
          {&pins_[11], In, Audio, "Mid-Hi BW", "3"},
          {&pins_[12], In, Audio, "Mid-Hi Gain", "0", GainRange},
          {&pins_[13], In, Audio, "Hi Cut", "4"},
          {&pins_[14], In, Audio, "Hi Slope", "3"},
          {&pins_[15], In, Audio, "Hi Gain", "0", GainRange},
          {&pins_[Output], PinDirection::Out, Audio, "Output"},
      } {
    declarePins(pinList_);
    setProcessFunction(static_cast<ProcessOperation>(&EqualizerModule::subProcess));
}

bool EqualizerModule::getModuleInfo(EventModuleInfo& info) {
    info.identifier = identifier;
    info.name = name;
    info.about = about;
    return true;
}

void EqualizerModule::open() {
    EventModuleBase::open();
    rate_ = sampleRate();
    for (int32_t band = 0; band < BandCount; ++band) {
        cascade_.section(band).clear();
        const float cut = band == Low ? OpenLowCut : band == Hi ? OpenHiCut : OpenMidCut;
        const float frequency = pinToHz(cut, rate_);
        const float shape = isShelf(band) ? pinToSlope(OpenSlope) : pinToBandwidth(OpenBandwidth);
        parameters_[band] = {frequency, shape, 0.0f};
        cache_[band] = {0.0f, 0.0f, 0.0f};
        loudest_[band] = 1.0f;
    }
    inputPeak_ = 0.0f;
}

void EqualizerModule::onPinStatus(EventPin&) {
    const PinStatus status = largestStatus(Input, Output - 1);
    if (EventPin* output = pin(Output)) output->sendStatus(status, sampleClock());
}

inline void EqualizerModule::readControls(int32_t band, int32_t start) {
    bool changed = false;
    for (int32_t control = 0; control < ControlCount; ++control) {
        const float value = pins_[FirstControl + band * ControlCount + control][start];
        // A value that is not a number never differs: the band keeps its parameter. Open sets
        // the cache to 0, so a control that has read exactly 0 V since keeps the open-time value.
        if (std::isnan(value) || value == cache_[band][control]) continue;
        float& parameter = parameters_[band][control];
        switch (control) {
            case CutControl:
                parameter = pinToHz(value, rate_);
                break;
            case ShapeControl:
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
    const Frequency cut(p[CutControl]);
    const Gain gain(p[GainControl]);
    const SampleRate rate(rate_);
    BiquadSection& section = cascade_.section(band);
    switch (band) {
        case Low:
            section.designLowShelf(cut, gain, Slope(p[ShapeControl]), rate);
            break;
        case Hi:
            section.designHighShelf(cut, gain, Slope(p[ShapeControl]), rate);
            break;
        default:
            section.designPeak(cut, gain, Bandwidth(p[ShapeControl]), rate);
            break;
    }
    loudest_[band] = std::max(loudest_[band], amplitudeOf(gain));
    // The section keeps its history, which under very different coefficients may ring far
    // louder than the input and every boost asked of this band and those before it could
    // make it, and designs in quick succession can pump it up without end. Such a history is
    // cleared.
    double bound = double{inputPeak_} * RingingRoom;
    for (int32_t k = 0; k <= band; ++k) bound *= loudest_[k];
    if (section.ringingPeak() > bound) section.clear();
}

void EqualizerModule::notePeak(const float* in, int32_t count) {
    // Four samples at a time: a magnitude that is not finite (NaN, infinity) counts as 0.
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 peak = _mm_set1_ps(inputPeak_);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(in + i), magnitudeMask);
        peak = _mm_max_ps(peak, _mm_and_ps(magnitude, _mm_cmple_ps(magnitude, largest)));
    }
    for (; i < count; ++i) {
        const __m128 magnitude = _mm_and_ps(_mm_load_ss(in + i), magnitudeMask);
        peak = _mm_max_ss(peak, _mm_and_ps(magnitude, _mm_cmple_ss(magnitude, largest)));
    }
    peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
    peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, 1));
    inputPeak_ = _mm_cvtss_f32(peak);
}

void EqualizerModule::subProcess(int32_t start, int32_t count) {
    notePeak(pins_[Input] + start, count);
    for (int32_t band = 0; band < BandCount; ++band) readControls(band, start);
    cascade_.run(pins_[Input] + start, pins_[Output] + start, count);
    cascade_.clearIfNotFinite();
}

}  // namespace audio_modules

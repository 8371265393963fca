#pragma once

#include <array>

#include "EqualizerCascade.h"
#include "EventModuleBase.h"

namespace audio_modules {

// Five-band parametric equalizer: a low shelf, three peaks and a high shelf in cascade. Each
// band's controls are read once per stretch, at its first sample, and a band is designed again
// only when one of its own controls reads other than the value last taken from it. Open takes
// 0 V as every control's last value: the first stretch designs each band with a control off
// 0 V, and a control still at exactly 0 V leaves its parameter at the open-time value.
class EqualizerModule final : public EventModuleBase {
public:
    static constexpr const char* identifier = "M-PentaEq5";
    static constexpr const char* name = "Morvekthane Penta EQ 5";
    static const char* const about;

    enum PinIndex : int32_t { Input = 0, FirstControl = 1, Output = 16, PinCount = 17 };
    enum Band : int32_t { Low, MidLo, Mid, MidHi, Hi, BandCount };
    static_assert(BandCount == EqualizerCascade::SectionCount, "one section per band");
    // A band's controls, in pin order: Cut, then Slope or BW, then Gain.
    enum Control : int32_t { CutControl, ShapeControl, GainControl, ControlCount };

    explicit EqualizerModule(HostCallback callback);

    void onPinStatus(EventPin& pin) override;
    void open() override;
    bool getModuleInfo(EventModuleInfo& info) override;
    virtual void subProcess(int32_t start, int32_t count);

private:
    using Triple = std::array<float, ControlCount>;

    // Inline: it runs for every band in every stretch.
    [[gnu::always_inline]] void readControls(int32_t band, int32_t start);
    // Out of line: it runs only when a control has changed.
    [[gnu::noinline]] void design(int32_t band);
    void notePeak(const float* in, int32_t count);

    std::array<float*, PinCount> pins_{};
    const EventPinDeclaration pinList_[PinCount];  // in pin order, each naming its variable
    EqualizerCascade cascade_;
    std::array<Triple, BandCount> parameters_{};  // hertz, slope or bandwidth, decibels
    std::array<Triple, BandCount> cache_{};       // the control values they came from
    float rate_ = 0.0f;                           // captured at open
    // Since open: the input's largest finite magnitude, and each band's largest boost as a
    // factor of amplitude (1 for none), which bound what any history may ring with.
    float inputPeak_ = 0.0f;
    std::array<float, BandCount> loudest_{};
};

}  // namespace audio_modules

// band_equalizer beside two LV2 equalizers hosted through lilv, LSP's parametric equalizer (five
// of its sections on) and calf's Equalizer 5 Band, at the same five bands: each peer's settings
// are fitted to our curve first and the fit is checked. Then every equalizer runs blocks of 16,
// 64, 256 and 1024 samples in turn, round after round in one process, and each round's time per
// sample gives a minimum and a median. Last, how many of the sections' outputs the checked loop
// takes from the x87, on music-like and on worst-case inputs.
//
//   equalizer_peers [rounds]            the fit, the timing and the fractions
//   equalizer_peers --only NAME BLOCK   NAME (ours, lsp, calf) alone at BLOCK, for callgrind
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BiquadSection.h"
#include "EqualizerCascade.h"
#include "FloatingPointGuard.h"

namespace audio_modules {

// BenchSupport.h declares this and its inline AllocationCounter calls it, so the program needs a
// definition. It counts nothing here: an AllocationCounter in this program would report 0. It
// stands outside the unnamed namespace to match the header's declaration.
int64_t allocationCount() { return 0; }

namespace {

constexpr float Rate = 44100.0f;
constexpr double Pi = 3.14159265358979323846;
constexpr int32_t Output = 16;
// Ascending and at most 1024, the length of the input and output buffers in main. runFor takes an
// index into this array, and main builds one OurEqualizer per entry in the same order.
constexpr int32_t BlockSizes[] = {16, 64, 256, 1024};
// Pin 0 is the signal, then come three pins per band: band 0 has 1, 2 and 3, band 4 has 13, 14 and
// 15.
constexpr int32_t cutPin(int32_t band) { return 1 + 3 * band; }
constexpr int32_t shapePin(int32_t band) { return 2 + 3 * band; }
constexpr int32_t gainPin(int32_t band) { return 3 + 3 * band; }

// The bands of equalizer_bench.cpp: pin values (volts / 10) of cut, slope or bandwidth, gain.
constexpr float BandSettings[5][3] = {{0.3f, 0.7f, 0.9f},
                                      {0.42f, 0.2f, -0.8f},
                                      {0.55f, 0.1f, 1.2f},
                                      {0.7f, 0.35f, -1.3f},
                                      {0.8f, 0.6f, 0.6f}};

enum class Kind { LowShelf, Peak, HighShelf };
// The order is fixed: band 0 is the low shelf, band 4 the high shelf, 1 to 3 the peaks. The
// designs, the LSP filter types and the random settings all go by it.
constexpr Kind kindOf(int32_t band) {
    return band == 0 ? Kind::LowShelf : band == 4 ? Kind::HighShelf : Kind::Peak;
}

std::array<BiquadSection, 5> designedSections() {
    // Held until the return, so all five designs are computed under this floating-point
    // environment.
    fp::NearestEnvironment extended;
    std::array<BiquadSection, 5> sections;
    for (int32_t band = 0; band < 5; ++band) {
        // The middle value, s[1], is read as a slope for the two shelves and as a bandwidth for
        // the peaks.
        const float* s = BandSettings[band];
        const Frequency cut(pinToHz(s[0], Rate));
        const Gain gain(pinToGain(s[2]));
        const SampleRate rate(Rate);
        if (kindOf(band) == Kind::LowShelf) {
            sections[band].designLowShelf(cut, gain, Slope(pinToSlope(s[1])), rate);
        } else if (kindOf(band) == Kind::HighShelf) {
            sections[band].designHighShelf(cut, gain, Slope(pinToSlope(s[1])), rate);
        } else {
            sections[band].designPeak(cut, gain, Bandwidth(pinToBandwidth(s[1])), rate);
        }
    }
    return sections;
}

// The frequencies the curves are compared at, 20 Hz to 20 kHz.
std::vector<double> curveFrequencies() {
    std::vector<double> f;
    // 121 points, 40 to the decade, evenly spaced in log frequency: i = 0 gives 20 Hz, 60 about
    // 632 Hz, 120 gives 20 kHz. Curves are compared index by index, so both sides must come from
    // the same list.
    for (int32_t i = 0; i <= 120; ++i) f.push_back(20.0 * std::pow(1000.0, i / 120.0));
    return f;
}

// The response of a section in dB from its normalised coefficients.
double sectionDecibels(const BiquadSection::Normalised& n, double hertz) {
    // z1 is a delay of one sample at this frequency and z2 a delay of two. The leading denominator
    // coefficient is 1 because the coefficients are normalised.
    const std::complex<double> z1 = std::polar(1.0, -2 * Pi * hertz / Rate), z2 = z1 * z1;
    const std::complex<double> h = (double(n.b0) + double(n.b1) * z1 + double(n.b2) * z2) /
                                   (1.0 + double(n.a1) * z1 + double(n.a2) * z2);
    return 20 * std::log10(std::abs(h));
}

// The response in dB of an impulse response at each frequency.
std::vector<double> responseDecibels(const std::vector<float>& ir,
                                     const std::vector<double>& frequencies) {
    std::vector<double> db;
    for (double f : frequencies) {
        std::complex<double> sum = 0;
        // A Fourier sum taken directly at the wanted frequencies, which do not lie on an FFT's
        // grid. The phasor w turns by one step per sample instead of calling polar each time. With
        // 8192 samples and 121 frequencies that is about a million steps per curve.
        const std::complex<double> step = std::polar(1.0, -2 * Pi * f / Rate);
        std::complex<double> w = 1;
        for (float v : ir) {
            sum += double(v) * w;
            w *= step;
        }
        db.push_back(20 * std::log10(std::abs(sum)));
    }
    return db;
}

// The largest absolute gap, in dB, between two curves. b needs at least as many points as a; two
// empty curves give 0.
double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// A plugin through lilv: every control port at its default, audio in and out connected per
// call, atom ports given an empty sequence.
class Lv2Plugin {
public:
    // Starts the plugin, then walks its ports once to sort them by kind and connect those whose
    // buffers live in this object. The plugin keeps pointers to map_, controls_ and atoms_, so the
    // object must stay where it was built.
    Lv2Plugin(LilvWorld* world, const char* uri) {
        LilvNode* uriNode = lilv_new_uri(world, uri);
        const LilvPlugin* plugin =
            lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
        lilv_node_free(uriNode);
        if (plugin == nullptr) throw std::runtime_error(std::string("no plugin ") + uri);
        // The feature points at map_, which is filled in on the next line. Both must be ready
        // before instantiation, because a plugin may map its URIs while it starts.
        mapFeature_ = {LV2_URID__map, &map_};
        map_ = {this, &Lv2Plugin::mapUri};
        const LV2_Feature* features[] = {&mapFeature_, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, Rate, features);
        if (instance_ == nullptr) throw std::runtime_error(std::string("cannot start ") + uri);

        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Sized once, with a slot per port whatever its kind, so a port index is also the index
        // here. Resizing it later would leave the connected ports pointing at freed memory.
        controls_.assign(ports, 0.0f);
        std::vector<float> minimum(ports), maximum(ports), defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        atoms_.resize(ports);
        for (uint32_t p = 0; p < ports; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            symbols_[symbol] = p;
            const bool in = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio)) {
                (in ? audioIn_ : audioOut_).push_back(p);
            } else if (lilv_port_is_a(plugin, port, control)) {
                // lilv reports NaN for a port without a default; such a port starts at 0.
                controls_[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                // Output control ports are connected as well, so the plugin has somewhere to write
                // its meters.
                lilv_instance_connect_port(instance_, p, &controls_[p]);
            } else if (lilv_port_is_a(plugin, port, atom)) {
                if (in) atomInputs_.push_back(p);
                std::vector<uint8_t>& buffer = atoms_[p];
                // The buffer gets its final size before its address is handed over, and is not
                // resized afterwards.
                buffer.assign(8192, 0);
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
                sequence->atom.type = mapUri(this, LV2_ATOM__Sequence);
                // An atom's size leaves out its own 8-byte header. An input sequence is empty when
                // it holds just its 8-byte body header; an output announces its room, 8192 - 8 =
                // 8184 bytes.
                sequence->atom.size = in ? sizeof(LV2_Atom_Sequence_Body)
                                         : uint32_t(buffer.size() - sizeof(LV2_Atom));
                lilv_instance_connect_port(instance_, p, buffer.data());
            }
        }
        for (LilvNode* n : {audio, control, input, atom}) lilv_node_free(n);
        // Activation comes last, when the control and atom ports are connected. The audio ports
        // follow in run().
        lilv_instance_activate(instance_);
    }
    // LV2 wants an active instance deactivated before it is freed. The buffers it points to are
    // members, so they outlive both calls.
    ~Lv2Plugin() {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }

    // Writes the float that the port is connected to, so the plugin sees the value at its next
    // run. A misspelt symbol throws, so that a peer is not measured with a setting missing.
    void set(const std::string& symbol, float value) {
        const auto found = symbols_.find(symbol);
        if (found == symbols_.end()) throw std::runtime_error("no port " + symbol);
        controls_[found->second] = value;
    }
    // Every audio input reads in, every output writes out (the last one written counts).
    void run(const float* in, float* out, uint32_t count) {
        // The audio ports are connected anew per call because the caller's buffers move:
        // impulseResponse steps through its arrays. The cast is needed because lilv takes a plain
        // void pointer for inputs too.
        for (uint32_t p : audioIn_)
            lilv_instance_connect_port(instance_, p, const_cast<float*>(in));
        for (uint32_t p : audioOut_) lilv_instance_connect_port(instance_, p, out);
        // atoms_ is indexed by port and holds an empty buffer for ports of other kinds, which are
        // skipped. Input sequences keep the empty size from the constructor.
        for (uint32_t p = 0; p < atoms_.size(); ++p) {
            // An output sequence's size is its capacity again before every run.
            if (!atoms_[p].empty() &&
                std::find(atomInputs_.begin(), atomInputs_.end(), p) == atomInputs_.end()) {
                reinterpret_cast<LV2_Atom*>(atoms_[p].data())->size =
                    uint32_t(atoms_[p].size() - sizeof(LV2_Atom));
            }
        }
        lilv_instance_run(instance_, count);
    }
    size_t channels() const { return audioIn_.size(); }

private:
    // The callback behind LV2's URID map; the handle is the Lv2Plugin itself. A URI keeps its
    // number for the life of the object, so the sequence type written by the constructor matches
    // what the plugin gets for the same URI.
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<Lv2Plugin*>(handle)->uris_;
        const auto found = uris.find(uri);
        if (found != uris.end()) return found->second;
        // Entries are not removed, so size + 1 is a fresh number. Counting starts at 1 because LV2
        // reserves 0 for "no URID".
        const LV2_URID id = static_cast<LV2_URID>(uris.size() + 1);
        uris.emplace(uri, id);
        return id;
    }

    LilvInstance* instance_ = nullptr;
    LV2_URID_Map map_{};
    LV2_Feature mapFeature_{};
    std::map<std::string, LV2_URID> uris_;
    std::map<std::string, uint32_t> symbols_;
    std::vector<float> controls_;
    std::vector<std::vector<uint8_t>> atoms_;
    std::vector<uint32_t> audioIn_, audioOut_, atomInputs_;
};

// One band of a peer: its frequency, gain in dB and Q, and how it is set.
struct PeerBand {
    double hertz, decibels, q;
};

// What fitPeer and main need of a peer: set one of the five bands in common units, and run the
// plugin. A band set with `on` false still receives its other settings.
class Peer {
public:
    virtual ~Peer() = default;
    virtual const char* name() const = 0;
    virtual void setBand(int32_t band, const PeerBand& b, bool on) = 0;
    virtual Lv2Plugin& plugin() = 0;

    // The impulse response after the settings have settled.
    std::vector<float> impulseResponse(size_t length) {
        std::vector<float> silence(1024, 0.0f), out(1024);
        // 16 blocks of 1024, 16384 samples of silence, let smoothed parameters reach their targets
        // and the tail of the previous measurement die away before the impulse goes in.
        for (int32_t i = 0; i < 16; ++i) plugin().run(silence.data(), out.data(), 1024);
        std::vector<float> in(length, 0.0f), ir(length);
        in[0] = 1.0f;
        // Whole blocks of 1024 are read and written, so length must be a multiple of 1024;
        // ResponseLength gives 8 of them.
        for (size_t done = 0; done < length; done += 1024) {
            plugin().run(in.data() + done, ir.data() + done, 1024);
        }
        return ir;
    }
};

// LSP's parametric equalizer: IIR, each band a second-order RLC section (bilinear transform).
class LspPeer : public Peer {
public:
    explicit LspPeer(LilvWorld* world)
        : plugin_(world, "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_mono") {
        plugin_.set("mode", 0);  // IIR
        // Switches all 16 sections off. setBand later turns on sections 0 to 4, and the other
        // eleven stay off.
        for (int32_t band = 0; band < 16; ++band) plugin_.set("ft_" + std::to_string(band), 0);
    }
    const char* name() const override { return "lsp"; }
    Lv2Plugin& plugin() override { return plugin_; }
    void setBand(int32_t band, const PeerBand& b, bool on) override {
        const std::string n = std::to_string(band);
        const Kind kind = kindOf(band);
        plugin_.set("ft_" + n, !on ? 0 : kind == Kind::Peak ? 1 : kind == Kind::HighShelf ? 3 : 5);
        plugin_.set("fm_" + n, 0);  // RLC (BT)
        plugin_.set("s_" + n, 0);   // x1: one section
        plugin_.set("f_" + n, float(b.hertz));
        // The port takes a linear factor: -12 dB becomes about 0.251, 0 dB becomes 1.
        plugin_.set("g_" + n, float(std::pow(10.0, b.decibels / 20)));
        plugin_.set("q_" + n, float(b.q));
    }

private:
    Lv2Plugin plugin_;
};

// calf's Equalizer 5 Band: a low shelf, three peaks and a high shelf; stereo.
class CalfPeer : public Peer {
public:
    explicit CalfPeer(LilvWorld* world)
        : plugin_(world, "http://calf.sourceforge.net/plugins/Equalizer5Band") {
        // All five bands start off; setBand turns them on by index.
        for (const char* p : {"ls", "hs", "p1", "p2", "p3"})
            plugin_.set(std::string(p) + "_active", 0);
    }
    const char* name() const override { return "calf"; }
    Lv2Plugin& plugin() override { return plugin_; }
    void setBand(int32_t band, const PeerBand& b, bool on) override {
        // Indexed by band, so the order must agree with kindOf: low shelf, three peaks, high
        // shelf.
        static const char* const prefixes[] = {"ls", "p1", "p2", "p3", "hs"};
        const std::string p = prefixes[band];
        plugin_.set(p + "_active", on ? 1 : 0);
        plugin_.set(p + "_freq", float(b.hertz));
        plugin_.set(p + "_level", float(std::pow(10.0, b.decibels / 20)));
        plugin_.set(p + "_q", float(b.q));
    }

private:
    Lv2Plugin plugin_;
};

// About 186 ms at 44.1 kHz. What a section still rings after that is missing from the measured
// curve. Must stay a multiple of 1024 for impulseResponse.
constexpr size_t ResponseLength = 8192;

// Fits each band of the peer to our section alone (Nelder–Mead on log frequency, log Q and
// gain, the largest difference in dB as the cost), then sets all five; returns the largest
// difference of the whole curves.
double fitPeer(Peer& peer, const std::array<BiquadSection, 5>& sections) {
    const std::vector<double> frequencies = curveFrequencies();
    std::array<PeerBand, 5> fitted{};
    for (int32_t band = 0; band < 5; ++band) {
        for (int32_t other = 0; other < 5; ++other) peer.setBand(other, {1000, 0, 1}, false);
        std::vector<double> target;
        for (double f : frequencies)
            target.push_back(sectionDecibels(sections[band].normalised(), f));
        const float* s = BandSettings[band];
        const double hertz = pinToHz(s[0], Rate), decibels = pinToGain(s[2]);
        // One evaluation sets the band on the live plugin, lets it settle and measures it, 24576
        // samples in all. Frequency and Q are searched as logarithms, so whatever point the search
        // tries, both come out positive.
        auto cost = [&](const std::array<double, 3>& v) {
            peer.setBand(band, {std::exp(v[0]), v[1], std::exp(v[2])}, true);
            return largestDifference(
                responseDecibels(peer.impulseResponse(ResponseLength), frequencies), target);
        };
        std::array<std::array<double, 3>, 4> simplex;
        // Starts from our own frequency and gain with a Q of 0.7.
        simplex[0] = {std::log(hertz), decibels, std::log(0.7)};
        for (int32_t k = 0; k < 3; ++k) {
            simplex[k + 1] = simplex[0];
            // The other three corners step along one axis each: 1 dB in gain, 0.3 in the
            // logarithms, which multiplies frequency or Q by about 1.35.
            simplex[k + 1][k] += k == 1 ? 1.0 : 0.3;
        }
        std::array<double, 4> costs;
        for (int32_t k = 0; k < 4; ++k) costs[k] = cost(simplex[k]);
        // A fixed number of steps with no test for convergence. A step costs between two and five
        // evaluations, or one when the reflected point is merely accepted.
        for (int32_t iteration = 0; iteration < 120; ++iteration) {
            // Sorts indices and leaves the points in place: order[0] is the best corner, order[2]
            // the second worst, order[3] the worst.
            std::array<int32_t, 4> order = {0, 1, 2, 3};
            std::sort(order.begin(), order.end(),
                      [&](int32_t a, int32_t b) { return costs[a] < costs[b]; });
            const int32_t worst = order[3];
            // The centre of the three better corners; the worst one is left out because it is
            // about to be moved through it.
            std::array<double, 3> centre{};
            for (int32_t k = 0; k < 3; ++k) {
                for (int32_t j = 0; j < 3; ++j) centre[j] += simplex[order[k]][j] / 3;
            }
            // Points on the line from the centre through the worst corner: t = 1 is that corner,
            // -1 its mirror image, -2 twice as far beyond, 0.5 halfway back. With the centre at 0
            // dB and the worst at 1 dB these are 1, -1, -2 and 0.5 dB.
            auto along = [&](double t) {
                std::array<double, 3> p;
                for (int32_t j = 0; j < 3; ++j)
                    p[j] = centre[j] + t * (simplex[worst][j] - centre[j]);
                return p;
            };
            const auto reflected = along(-1);
            const double r = cost(reflected);
            // A new best suggests going further the same way; the better of the two points is
            // kept.
            if (r < costs[order[0]]) {
                const auto expanded = along(-2);
                const double e = cost(expanded);
                simplex[worst] = e < r ? expanded : reflected;
                costs[worst] = std::min(e, r);
            } else if (r < costs[order[2]]) {
                // Better than the second worst, so the moved corner will not be the worst again in
                // the next step.
                simplex[worst] = reflected;
                costs[worst] = r;
            } else {
                const auto contracted = along(0.5);
                const double c = cost(contracted);
                if (c < costs[worst]) {
                    simplex[worst] = contracted;
                    costs[worst] = c;
                } else {
                    // Nothing on the line helped, so the other three corners move halfway towards
                    // the best. order[0] itself stays, so the best cost found does not get lost.
                    for (int32_t k = 1; k < 4; ++k) {
                        for (int32_t j = 0; j < 3; ++j) {
                            simplex[order[k]][j] =
                                (simplex[order[k]][j] + simplex[order[0]][j]) / 2;
                        }
                        costs[order[k]] = cost(simplex[order[k]]);
                    }
                }
            }
        }
        const int32_t best = int32_t(std::min_element(costs.begin(), costs.end()) - costs.begin());
        fitted[band] = {std::exp(simplex[best][0]), simplex[best][1], std::exp(simplex[best][2])};
        std::printf("%s band %d: %.2f Hz, %.3f dB, Q %.4f (ours %.2f Hz, %.1f dB): %.4f dB off\n",
                    peer.name(), band, fitted[band].hertz, fitted[band].decibels, fitted[band].q,
                    hertz, decibels, costs[best]);
    }
    // The plugin still holds the last trial point, which need not be the best one, and its other
    // bands are off. All five therefore have to be set again.
    for (int32_t band = 0; band < 5; ++band) peer.setBand(band, fitted[band], true);
    std::vector<double> ours(frequencies.size(), 0.0);
    for (size_t i = 0; i < frequencies.size(); ++i) {
        for (const BiquadSection& s : sections)
            ours[i] += sectionDecibels(s.normalised(), frequencies[i]);
    }
    return largestDifference(responseDecibels(peer.impulseResponse(ResponseLength), frequencies),
                             ours);
}

// The module through its process entry, the five bands set, the controls still.
class OurEqualizer {
public:
    // The block size is fixed when the module is opened, so main keeps one object per block size.
    // The controls are written here and not touched again, which leaves redesigning the bands out
    // of the later rounds.
    explicit OurEqualizer(int32_t block)
        : host_(openModule("band_equalizer", block)), block_(block) {
        for (int32_t band = 0; band < 5; ++band) {
            host_->fill(cutPin(band), BandSettings[band][0]);
            host_->fill(shapePin(band), BandSettings[band][1]);
            host_->fill(gainPin(band), BandSettings[band][2]);
        }
    }
    // Reads the host's input block, which holds the input, and writes its output block.
    void run() { host_->run(block_); }
    // Copies the first block_ samples, so the vector must hold at least that many. Called once;
    // later runs reuse the same block.
    void setInput(const std::vector<float>& in) {
        std::copy(in.begin(), in.begin() + block_, host_->block(0));
    }

private:
    std::unique_ptr<ModuleInstance> host_;
    int32_t block_;
};

// Something music-like: notes of a few partials with decaying envelopes, a quiet passage and
// silence, whose tails run down to denormals in the sections.
std::vector<float> musicLike(size_t length) {
    std::vector<float> x(length, 0.0f);
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A new note every eighth of a second, within the first three quarters; for the four-second
    // input that makes 24 notes. Notes overlap and are summed.
    for (size_t start = 0; start + 4410 < length * 3 / 4; start += 5513) {
        // A random semitone from 55 Hz upwards: step 24 is 220 Hz, the highest, 47, about 831 Hz.
        // Its sixth partial lies near 5 kHz, well below half the rate.
        const double pitch = 55.0 * std::pow(2.0, std::floor(unit(generator) * 48) / 12);
        const double level = 0.05 + 0.25 * unit(generator);
        for (size_t i = start; i < length; ++i) {
            const double t = double(i - start) / Rate;
            const double envelope = level * std::exp(-3 * t);
            // The envelope falls to 1/e in a third of a second, so a note at level 0.05 reaches
            // this limit after about 3.6 seconds.
            if (envelope < 1e-6) break;
            double v = 0;
            // Partial h has amplitude 1/h²: 1, 0.25, 0.11 and so on.
            for (int32_t h = 1; h <= 6; ++h) v += std::sin(2 * Pi * pitch * h * t) / (h * h);
            x[i] += float(envelope * v);
        }
    }
    return x;
}

// Inputs hard for the check: full-scale noise, a low tone into a narrow low peak cut deep
// (outputs far below the histories), and inputs at the edge of the denormals.
struct Case {
    const char* name;
    // Applied to a fresh cascade for each case. The function may refer to locals of
    // reportFractions, so a Case must not outlive that call.
    std::function<void(EqualizerCascade&)> design;
    std::vector<float> input;
};

void reportFractions() {
    const EqualizerCascade::Loop loop = EqualizerCascade::fastestLoop();
    // Without a checked loop there is no fallback to count.
    if (loop == EqualizerCascade::Loop::Extended) {
        std::printf("no checked loop on this processor\n");
        return;
    }
    const auto sections = designedSections();
    auto ourDesigns = [&](EqualizerCascade& c) {
        for (int32_t k = 0; k < 5; ++k) c.section(k) = sections[k];
    };
    // Boosts and cuts of 24 dB near the two ends of the spectrum, with very narrow peaks; 21600 Hz
    // is just under half the rate, 22050.
    auto extremeDesigns = [](EqualizerCascade& c) {
        const SampleRate rate(Rate);
        c.section(0).designLowShelf(Frequency(14), Gain(24), Slope(1), rate);
        c.section(1).designPeak(Frequency(14), Gain(-24), Bandwidth(0.0001f), rate);
        c.section(2).designPeak(Frequency(30), Gain(24), Bandwidth(0.0004f), rate);
        c.section(3).designPeak(Frequency(21600), Gain(-24), Bandwidth(0.1f), rate);
        c.section(4).designHighShelf(Frequency(21600), Gain(24), Slope(1), rate);
    };
    constexpr size_t length = 44100 * 4;
    std::vector<float> lowTone(length), tiny(length), loud = noise(length, 1.0f, 3);
    for (size_t i = 0; i < length; ++i) {
        // The tone sits exactly on the 14 Hz peak that the extreme bands cut by 24 dB.
        lowTone[i] = float(0.5 * std::sin(2 * Pi * 14 * double(i) / Rate));
        // The peak of 1e-38 is below the smallest normal float, about 1.18e-38, so the nonzero
        // samples are denormal.
        tiny[i] = float(1e-38 * std::sin(0.01 * double(i)));
    }
    const std::vector<Case> cases = {
        {"music-like, the bench's bands", ourDesigns, musicLike(length)},
        {"music-like, extreme bands", extremeDesigns, musicLike(length)},
        {"full-scale noise, the bench's bands", ourDesigns, loud},
        {"full-scale noise, extreme bands", extremeDesigns, loud},
        {"14 Hz tone, extreme bands", extremeDesigns, lowTone},
        {"tiny input near the denormals, extreme bands", extremeDesigns, tiny},
    };
    // Stays in force to the end of the function, for the designs as well as the runs of both
    // parts.
    fp::NearestEnvironment environment;
    for (const Case& c : cases) {
        // A new cascade per case, so no section history carries over from the one before.
        EqualizerCascade cascade;
        c.design(cascade);
        std::vector<float> out(256);
        int64_t extended = 0;
        for (size_t done = 0; done < c.input.size(); done += 256) {
            cascade.run(c.input.data() + done, out.data(), 256, loop, &extended);
        }
        const double outputs = double(c.input.size()) * EqualizerCascade::SectionCount;
        std::printf("extended path, %s: %lld of %.0f section outputs (%.3g)\n", c.name,
                    static_cast<long long>(extended), outputs, double(extended) / outputs);
    }

    // Random settings over the pins' whole ranges, noise at three levels: the largest fraction.
    std::mt19937 generator(11);
    // One generator serves all three levels, so each level meets a different set of 300 settings,
    // though the same ones from run to run.
    std::uniform_real_distribution<float> cut(0.0f, 1.0f), shape(0.0f, 1.0f), gain(-2.4f, 2.4f);
    for (float level : {1.0f, 1e-3f, 1e-30f}) {
        double largest = 0, total = 0;
        const std::vector<float> in = noise(8192, level, 5);
        for (int32_t setting = 0; setting < 300; ++setting) {
            EqualizerCascade cascade;
            for (int32_t k = 0; k < 5; ++k) {
                const Frequency f(pinToHz(cut(generator), Rate));
                const Gain g(pinToGain(gain(generator)));
                const float p = shape(generator);
                if (kindOf(k) == Kind::LowShelf) {
                    cascade.section(k).designLowShelf(f, g, Slope(pinToSlope(p)), SampleRate(Rate));
                } else if (kindOf(k) == Kind::HighShelf) {
                    cascade.section(k).designHighShelf(f, g, Slope(pinToSlope(p)),
                                                       SampleRate(Rate));
                } else {
                    cascade.section(k).designPeak(f, g, Bandwidth(pinToBandwidth(p)),
                                                  SampleRate(Rate));
                }
            }
            std::vector<float> out(256);
            // Totalled over the 32 blocks of one setting; run is expected to add to it, since it
            // is read after the last block.
            int64_t extended = 0;
            for (size_t done = 0; done < in.size(); done += 256) {
                cascade.run(in.data() + done, out.data(), 256, loop, &extended);
            }
            // The share of 8192 * 5 = 40960 section outputs; 4096 of them would be 0.1.
            const double fraction = double(extended) / (double(in.size()) * 5);
            largest = std::max(largest, fraction);
            total += fraction;
        }
        std::printf("extended path, 300 random settings, noise at %g: largest %.3g, mean %.3g\n",
                    double(level), largest, total / 300);
    }
}

// Takes a copy, so the caller's list keeps its order. The list must not be empty. For an even
// count this is the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

}  // namespace audio_modules

int main(int argc, char** argv) {
    using namespace audio_modules;
    // Line buffering shows the progress of the slow fits even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LspPeer lsp(world);
    CalfPeer calf(world);
    const auto sections = designedSections();

    std::vector<float> input = noise(1024, 0.3f, 2), output(1024);
    std::vector<std::unique_ptr<OurEqualizer>> ours;
    for (int32_t block : BlockSizes) {
        ours.push_back(std::make_unique<OurEqualizer>(block));
        ours.back()->setInput(input);
    }
    // Runs the named equalizer at block index b for `samples` samples.
    auto runFor = [&](const std::string& name, size_t b, int64_t samples) {
        const int32_t block = BlockSizes[b];
        for (int64_t done = 0; done < samples; done += block) {
            if (name == "ours") {
                ours[b]->run();
            } else {
                (name == "lsp" ? static_cast<Peer&>(lsp) : calf)
                    .plugin()
                    .run(input.data(), output.data(), block);
            }
        }
    };

    if (argc == 4 && std::string(argv[1]) == "--only") {
        // The bands at our values, unfitted: their cost does not depend on the fit.
        for (int32_t band = 0; band < 5; ++band) {
            const PeerBand b = {pinToHz(BandSettings[band][0], Rate),
                                pinToGain(BandSettings[band][2]), 0.7};
            lsp.setBand(band, b, true);
            calf.setBand(band, b, true);
        }
        // Turns the block size into its index in BlockSizes: 256 gives 2.
        const auto b =
            size_t(std::find(std::begin(BlockSizes), std::end(BlockSizes), std::atoi(argv[3])) -
                   std::begin(BlockSizes));
        runFor(argv[2], b, 1 << 16);  // warm
        // To count nothing but this stretch, callgrind must be started with instrumentation off
        // (--instr-atstart=no); start-up and the warming run then stay out.
        CALLGRIND_START_INSTRUMENTATION;
        runFor(argv[2], b, 1 << 18);
        CALLGRIND_STOP_INSTRUMENTATION;
        std::printf("%s block %s: %d samples instrumented\n", argv[2], argv[3], 1 << 18);
        return 0;
    }

    const int32_t rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    // The fits must come before the timing, because they leave the bands switched on. fitPeer runs
    // while the arguments are evaluated, so its lines per band appear above this summary.
    std::printf("lsp: whole curve within %.4f dB of ours\n", fitPeer(lsp, sections));
    std::printf("calf: whole curve within %.4f dB of ours\n", fitPeer(calf, sections));
    std::printf("calf runs %zu channels per sample frame\n", calf.plugin().channels());

    const char* const names[] = {"ours", "lsp", "calf"};
    std::map<std::string, std::vector<double>> times;
    // 131072 samples: 8192 calls at block 16, 128 at block 1024.
    constexpr int64_t samplesPerTurn = 1 << 17;
    for (int32_t round = 0; round < rounds; ++round) {
        for (size_t b = 0; b < std::size(BlockSizes); ++b) {
            // The equalizers take turns within a round, so a drift in clock speed or machine load
            // falls on all of them instead of on whichever ran last.
            for (const char* name : names) {
                // An untimed run first, to bring this equalizer's code and state back into the
                // caches after the others.
                runFor(name, b, 4096);
                const auto start = std::chrono::steady_clock::now();
                runFor(name, b, samplesPerTurn);
                const std::chrono::duration<double, std::nano> took =
                    std::chrono::steady_clock::now() - start;
                // Stored under name and block size, such as "lsp/256", in nanoseconds per sample;
                // the table below looks them up by the same keys.
                times[std::string(name) + "/" + std::to_string(BlockSizes[b])].push_back(
                    took.count() / samplesPerTurn);
            }
        }
    }
    std::printf("ns per sample (calf: per frame of its channels), %d rounds: min / median\n",
                rounds);
    std::printf("%-8s %-18s %-18s %-18s %s\n", "block", "ours", "lsp", "calf",
                "ours/fastest (median)");
    for (int32_t block : BlockSizes) {
        const std::string b = "/" + std::to_string(block);
        const double o = median(times["ours" + b]), l = median(times["lsp" + b]),
                     c = median(times["calf" + b]);
        // One table cell, minimum and median. It returns a string whose temporary lives until the
        // printf that uses its c_str() is done.
        auto cell = [&](const std::string& n) {
            char text[32];
            const auto& t = times[n + b];
            std::snprintf(text, sizeof text, "%.2f / %.2f", *std::min_element(t.begin(), t.end()),
                          median(t));
            return std::string(text);
        };
        // The last column divides our median by that of the faster peer: 3 ns against 4 and 6
        // gives 0.75, and below 1 ours is the fastest.
        std::printf("%-8d %-18s %-18s %-18s %.2f\n", block, cell("ours").c_str(),
                    cell("lsp").c_str(), cell("calf").c_str(), o / std::min(l, c));
    }
    reportFractions();
    lilv_world_free(world);
    return 0;
}

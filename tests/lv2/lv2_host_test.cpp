// The bundle through lilv, from an LV2_PATH that holds it alone, against the same modules
// driven through the host core: every plugin at three rates, blocks from 0 to 6000 frames,
// controls changing between blocks, ports reconnected on every block, bit for bit.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "ProjectModule.h"
#include "RiffBuilder.h"

namespace audio_modules {
namespace {

const std::string Project = LV2_PROJECT_URI;

// A port value with what it means to the module: volts, or a choice's position.
struct Setting {
    const char* symbol;
    float portValue;
    float volts;
};

// The controls set before each block (cycled); an empty row changes nothing.
using Changes = std::vector<std::vector<Setting>>;

// 6000 is more than the host core's block of 4096: the plugin processes it in two.
const int32_t Blocks[] = {1, 2, 3, 64, 0, 511, 4096, 1000, 17, 4095, 256, 6000, 128, 0, 777};
constexpr int32_t Longest = 6000;
const double Rates[] = {44100.0, 48000.0, 96000.0};

// ---- the host's side of the LV2 features --------------------------------------------------

class UridMap {
public:
    UridMap() {
        map_.handle = this;
        map_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
            return static_cast<UridMap*>(handle)->map(uri);
        };
        unmap_.handle = this;
        unmap_.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
            return static_cast<UridMap*>(handle)->uris_[urid - 1].c_str();
        };
    }
    LV2_URID map(const char* uri) {
        auto [found, added] = ids_.emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
        if (added) uris_.push_back(uri);
        return found->second;
    }
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
};

// A worker that works at once, inside schedule_work, and answers after the run, as a host
// that runs without a worker thread may.
struct Worker {
    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<uint8_t>> responses;

    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle self, uint32_t size,
                                      const void* data) {
        auto* worker = static_cast<Worker*>(self);
        return worker->interface->work(worker->handle, respond, worker, size, data);
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle self, uint32_t size,
                                     const void* data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<Worker*>(self)->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    void answer() {
        for (const auto& response : responses) {
            interface->work_response(handle, static_cast<uint32_t>(response.size()),
                                     response.data());
        }
        responses.clear();
    }
};

class World {
public:
    World() {
        // Only the bundle: nothing installed on the machine may answer for it.
        setenv("LV2_PATH", LV2_BUNDLES_DIR, 1);
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
    }
    ~World() { lilv_world_free(world_); }
    const LilvPlugin* plugin(const std::string& module) const {
        LilvNode* uri = lilv_new_uri(world_, (Project + ":" + module).c_str());
        const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        return found;
    }
    LilvWorld* get() const { return world_; }

private:
    LilvWorld* world_;
};

World& world() {
    static World shared;
    return shared;
}

// ---- one plugin instance and its buffers ---------------------------------------------------

class PluginRun {
public:
    PluginRun(const LilvPlugin* plugin, double rate) : plugin_(plugin) {
        schedule_ = {&worker_, Worker::schedule};
        features_ = {{LV2_URID__map, urids_.mapFeature()},
                     {LV2_URID__unmap, urids_.unmapFeature()},
                     {LV2_WORKER__schedule, &schedule_}};
        for (LV2_Feature& feature : features_) featureList_.push_back(&feature);
        featureList_.push_back(nullptr);
        instance_ = lilv_plugin_instantiate(plugin, rate, featureList_.data());
        if (instance_ == nullptr) return;
        worker_.handle = lilv_instance_get_handle(instance_);
        worker_.interface = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        controls_.assign(count, 0.0f);
        std::vector<float> defaults(count, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        for (uint32_t i = 0; i < count; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            symbols_[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
            if (isA(port, LV2_CORE__ControlPort)) controls_[i] = defaults[i];
        }
        lilv_instance_activate(instance_);
    }
    ~PluginRun() {
        if (instance_ == nullptr) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    bool created() const { return instance_ != nullptr; }
    LilvInstance* instance() { return instance_; }
    UridMap& urids() { return urids_; }
    const LV2_Feature* const* features() const { return featureList_.data(); }

    uint32_t port(const std::string& symbol) const { return symbols_.at(symbol); }
    std::string name(uint32_t index) const {
        LilvNode* node = lilv_port_get_name(plugin_, lilv_plugin_get_port_by_index(plugin_, index));
        const std::string text = lilv_node_as_string(node);
        lilv_node_free(node);
        return text;
    }
    // The module pin a port stands for: a CV port is named after its pin.
    std::string pinName(uint32_t index) const {
        std::string text = name(index);
        if (isA(index, LV2_CORE__CVPort)) text.resize(text.size() - std::strlen(" CV"));
        return text;
    }
    bool isA(const LilvPort* port, const char* type) const {
        LilvNode* node = lilv_new_uri(world().get(), type);
        const bool is = lilv_port_is_a(plugin_, port, node);
        lilv_node_free(node);
        return is;
    }
    bool isA(uint32_t index, const char* type) const {
        return isA(lilv_plugin_get_port_by_index(plugin_, index), type);
    }
    bool isInput(uint32_t index) const { return isA(index, LV2_CORE__InputPort); }
    uint32_t portCount() const { return static_cast<uint32_t>(controls_.size()); }

    void set(const std::string& symbol, float value) { controls_[port(symbol)] = value; }
    float control(uint32_t index) const { return controls_[index]; }
    // Feeds a CV port from `samples` (or leaves it unconnected when null) from the next run.
    void feedCv(const std::string& symbol, const std::vector<float>* samples) {
        cv_[port(symbol)] = samples;
    }
    // A patch:Set of the file parameter in the next run's atom input.
    void setFile(const std::string& parameter, const std::string& path) {
        pendingFile_ = {parameter, path};
    }

    // One run: every port connected to fresh buffers, as a host may reconnect them at any time.
    // Returns the audio and CV outputs by port index.
    std::map<uint32_t, std::vector<float>> run(const std::vector<float>& input, int32_t frames,
                                               int64_t cvFrom) {
        std::map<uint32_t, std::vector<float>> audio, outputs;
        std::vector<std::vector<float>> cvCopies;
        alignas(8) static uint8_t events[4096];
        notify_.assign(4096 / 8, 0);
        for (uint32_t i = 0; i < portCount(); ++i) {
            if (isA(i, LV2_CORE__AudioPort) || (isA(i, LV2_CORE__CVPort) && !isInput(i))) {
                std::vector<float>& buffer = isInput(i) ? audio[i] : outputs[i];
                buffer.assign(frames, isInput(i) ? 0.0f : -99.0f);
                if (isInput(i)) std::copy(input.begin(), input.begin() + frames, buffer.begin());
                lilv_instance_connect_port(instance_, i, buffer.data());
            } else if (isA(i, LV2_CORE__CVPort)) {
                auto fed = cv_.find(i);
                if (fed == cv_.end() || fed->second == nullptr) {
                    lilv_instance_connect_port(instance_, i, nullptr);
                } else {
                    cvCopies.emplace_back(fed->second->begin() + cvFrom,
                                          fed->second->begin() + cvFrom + frames);
                    lilv_instance_connect_port(instance_, i, cvCopies.back().data());
                }
            } else if (isA(i, LV2_CORE__ControlPort)) {
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            } else if (isInput(i)) {
                writeEvents(events, sizeof events);
                lilv_instance_connect_port(instance_, i, events);
            } else {
                auto* sequence = reinterpret_cast<LV2_Atom*>(notify_.data());
                sequence->size = static_cast<uint32_t>(notify_.size() * 8 - sizeof(LV2_Atom));
                sequence->type = urids_.map(LV2_ATOM__Chunk);
                lilv_instance_connect_port(instance_, i, notify_.data());
            }
        }
        const int saved = std::fegetround();
        std::fesetround(rounding_);
        lilv_instance_run(instance_, static_cast<uint32_t>(frames));
        roundingAfterRun_ = std::fegetround();
        std::fesetround(saved);
        worker_.answer();
        return outputs;
    }
    // The rounding mode the host runs the plugin in, and the one it finds after the last run.
    void runWithRounding(int rounding) { rounding_ = rounding; }
    int roundingAfterRun() const { return roundingAfterRun_; }

    // The path of the last patch:Set the plugin sent on its notify port, or empty.
    std::string notifiedPath() {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
        std::string path;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != urids_.map(LV2_PATCH__Set)) continue;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, urids_.map(LV2_PATCH__value), &value, 0);
            if (value != nullptr) path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        }
        return path;
    }

private:
    void writeEvents(uint8_t* buffer, uint32_t size) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, urids_.mapFeature());
        lv2_atom_forge_set_buffer(&forge, buffer, size);
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (!pendingFile_.second.empty()) {
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, urids_.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids_.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids_.map(pendingFile_.first.c_str()));
            lv2_atom_forge_key(&forge, urids_.map(LV2_PATCH__value));
            lv2_atom_forge_path(&forge, pendingFile_.second.c_str(),
                                static_cast<uint32_t>(pendingFile_.second.size()));
            lv2_atom_forge_pop(&forge, &object);
            pendingFile_ = {};
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    const LilvPlugin* plugin_;
    UridMap urids_;
    Worker worker_;
    LV2_Worker_Schedule schedule_{};
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> featureList_;
    LilvInstance* instance_ = nullptr;
    std::map<std::string, uint32_t> symbols_;
    std::vector<float> controls_;
    std::map<uint32_t, const std::vector<float>*> cv_;
    std::pair<std::string, std::string> pendingFile_;
    std::vector<uint64_t> notify_;
    int rounding_ = FE_TONEAREST;
    int roundingAfterRun_ = FE_TONEAREST;
};

// ---- the same module through the host core ---------------------------------------------------

// What our own host does with the same settings: a changed control is written into its pin
// and reported Changed before the block, a fed CV makes its pin Streaming, and the first
// block reports every input, signals Streaming.
class Reference {
public:
    Reference(const std::string& module, double rate) : library_(openProjectModule(module)) {
        HostOptions options;
        options.sampleRate = static_cast<float>(rate);
        options.blockSize = 4096;
        options.recordCalls = false;
        instance_ = createInstance(*library_, options);
        instance_->open();
        sent_.assign(instance_->pins().size(), NAN);
        current_ = sent_;
        streaming_.assign(instance_->pins().size(), false);
    }
    ModuleInstance& instance() { return *instance_; }
    int32_t pin(const std::string& name) const {
        return instance_->findPin(name, PinDirection::In);
    }

    void set(int32_t pin, float volts) { current_[pin] = volts; }
    void feedCv(int32_t pin, const std::vector<float>* samples) { cv_[pin] = samples; }
    void loadFile(int32_t pin, const std::string& path) {
        instance_->setText(pin, path);
        instance_->sendStatus(pin, PinStatus::Changed);
    }

    void run(const std::vector<float>& input, int32_t frames, int64_t cvFrom) {
        if (frames == 0) return;
        const std::vector<HostPin>& pins = instance_->pins();
        std::vector<int32_t> status(pins.size(), -1);
        for (int32_t p = 0; p < static_cast<int32_t>(pins.size()); ++p) {
            const bool fed = cv_.count(p) != 0 && cv_[p] != nullptr;
            if (std::isnan(current_[p])) continue;
            const bool changed = !started_ || current_[p] != sent_[p];
            if (pins[p].kind == PinKind::Choice) {
                if (changed) {
                    instance_->setChoice(p, static_cast<int16_t>(current_[p]));
                    status[p] = static_cast<int32_t>(PinStatus::Changed);
                }
            } else {
                if (!fed && (changed || streaming_[p])) instance_->fill(p, current_[p] / 10.0f);
                if (!started_ || fed != streaming_[p] || (changed && !fed)) {
                    status[p] =
                        static_cast<int32_t>(fed ? PinStatus::Streaming : PinStatus::Changed);
                }
                streaming_[p] = fed;
            }
            sent_[p] = current_[p];
        }
        if (!started_) {
            for (int32_t p : signals_) status[p] = static_cast<int32_t>(PinStatus::Streaming);
        }
        for (size_t p = 0; p < status.size(); ++p) {
            if (status[p] >= 0) {
                instance_->sendStatus(static_cast<int32_t>(p), static_cast<PinStatus>(status[p]));
            }
        }
        started_ = true;
        outputs_.clear();
        for (int32_t done = 0; done < frames;) {
            const int32_t count = std::min(frames - done, instance_->blockSize());
            for (int32_t p : signals_) {
                std::copy(input.begin() + done, input.begin() + done + count, instance_->block(p));
            }
            for (auto& [p, samples] : cv_) {
                if (samples == nullptr) continue;
                float* block = instance_->block(p);
                for (int32_t i = 0; i < count; ++i) {
                    block[i] = current_[p] / 10.0f + (*samples)[cvFrom + done + i];
                }
            }
            instance_->process(0, count);
            for (int32_t p = 0; p < static_cast<int32_t>(pins.size()); ++p) {
                if (!pins[p].isOutput() || pins[p].kind != PinKind::Audio) continue;
                const float* block = instance_->block(p);
                outputs_[p].insert(outputs_[p].end(), block, block + count);
            }
            done += count;
        }
    }
    // An output pin's samples of the last run.
    const std::vector<float>& output(int32_t pin) { return outputs_[pin]; }
    // The signal inputs and the controls the test sets, so that every other input keeps the
    // module's default, as the plugin's ports do.
    void declare(const std::vector<int32_t>& signals,
                 const std::vector<std::pair<int32_t, float>>& defaults) {
        signals_ = signals;
        for (const auto& [p, volts] : defaults) current_[p] = volts;
    }

private:
    std::unique_ptr<ModuleLibrary> library_;
    std::unique_ptr<ModuleInstance> instance_;
    std::vector<float> sent_, current_;
    std::vector<bool> streaming_;
    std::map<int32_t, const std::vector<float>*> cv_;
    std::vector<int32_t> signals_;
    std::map<int32_t, std::vector<float>> outputs_;
    bool started_ = false;
};

std::vector<float> noise(size_t count, uint32_t seed) {
    std::vector<float> samples(count);
    for (float& sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23) * 0.8f;
    }
    return samples;
}

// Runs the plugin and its reference side by side; every output of every block must match.
class Lv2Pair {
public:
    Lv2Pair(const std::string& module, double rate)
        : run_(world().plugin(module), rate), reference_(module, rate) {
        // Every control the plugin shows starts at its default, which the reference is told in
        // the module's volts.
        std::vector<int32_t> signals;
        std::vector<std::pair<int32_t, float>> defaults;
        for (uint32_t i = 0; i < run_.portCount(); ++i) {
            if (!run_.isInput(i)) continue;
            const int32_t pin = reference_.pin(run_.pinName(i));
            if (run_.isA(i, LV2_CORE__AudioPort)) signals.push_back(pin);
            if (!run_.isA(i, LV2_CORE__ControlPort)) continue;
            const HostPin& host = reference_.instance().pins()[pin];
            defaults.push_back({pin, host.kind == PinKind::Choice
                                         ? static_cast<float>(host.choice)
                                         : std::strtof(host.defaultValue.c_str(), nullptr)});
        }
        reference_.declare(signals, defaults);
    }
    PluginRun& plugin() { return run_; }
    Reference& reference() { return reference_; }
    // Whether any output sample so far was not 0.
    bool heard() const { return heard_; }

    void apply(const Setting& setting) {
        run_.set(setting.symbol, setting.portValue);
        reference_.set(reference_.pin(run_.pinName(run_.port(setting.symbol))), setting.volts);
    }

    // One block on both; false (with a failure) at the first output that differs.
    bool block(const std::vector<float>& input, int32_t frames, int64_t at,
               const std::string& where) {
        const auto outputs = run_.run(input, frames, at);
        reference_.run(input, frames, at);
        for (const auto& [port, samples] : outputs) {
            const std::string name = run_.name(port);
            const int32_t pin =
                reference_.instance().findPin(run_.pinName(port), PinDirection::Out);
            const float* expected = reference_.output(pin).data();
            for (int32_t i = 0; i < frames; ++i) {
                if (std::memcmp(&samples[i], &expected[i], sizeof(float)) != 0) {
                    ADD_FAILURE() << where << ": " << name << " sample " << i << " is "
                                  << samples[i] << ", the host core gives " << expected[i];
                    return false;
                }
                heard_ = heard_ || samples[i] != 0.0f;
            }
        }
        for (uint32_t port = 0; port < run_.portCount(); ++port) {
            if (run_.isInput(port) || !run_.isA(port, LV2_CORE__ControlPort) || frames == 0)
                continue;
            const int32_t pin = reference_.instance().findPin(run_.name(port), PinDirection::Out);
            const float volts = reference_.output(pin)[frames - 1] * 10.0f;
            if (run_.control(port) != volts) {
                ADD_FAILURE() << where << ": control output " << run_.name(port) << " is "
                              << run_.control(port) << ", the host core's last sample gives "
                              << volts;
                return false;
            }
        }
        return true;
    }

private:
    PluginRun run_;
    Reference reference_;
    bool heard_ = false;
};

struct PluginCase {
    const char* module;
    Changes changes;
    const char* cvSymbol;  // fed for the middle blocks, or null
};

// Values whose volts are exact: Hz at octaves of 440, gains in dB, choices by position.
const PluginCase Cases[] = {
    {"soft_distortion",
     {{{"shape", 7.0f, 7.0f}, {"limit", 3.0f, 3.0f}},
      {},
      {{"shape", 2.5f, 2.5f}},
      {{"limit", -4.0f, -4.0f}},
      {}},
     "shape_cv"},
    {"band_equalizer",
     {{{"low_cut", 110.0f, 3.0f}, {"low_gain", 6.0f, 6.0f}},
      {{"mid_cut", 880.0f, 6.0f}, {"mid_gain", -12.0f, -12.0f}, {"mid_bw", 2.5f, 2.5f}},
      {},
      {{"hi_cut", 3520.0f, 8.0f}, {"hi_gain", 4.0f, 4.0f}, {"hi_slope", 10.0f, 10.0f}},
      {{"mid_cut", 1760.0f, 7.0f}}},
     "mid_lo_gain_cv"},
};

void PrintTo(const PluginCase& test, std::ostream* out) { *out << test.module; }

class Lv2PluginTest : public ::testing::TestWithParam<PluginCase> {};

TEST_P(Lv2PluginTest, OutputIsTheHostCoresBitForBit) {
    const PluginCase& test = GetParam();
    for (double rate : Rates) {
        Lv2Pair pair(test.module, rate);
        ASSERT_TRUE(pair.plugin().created()) << test.module << " at " << rate;
        const std::vector<float> input = noise(Longest, 17u);
        const std::vector<float> cv = noise(64 * 1024, 5u);
        int64_t at = 0;
        for (size_t b = 0; b < std::size(Blocks) * 2; ++b) {
            for (const Setting& setting : test.changes[b % test.changes.size()])
                pair.apply(setting);
            const bool fed = b >= 4 && b < 9;
            pair.plugin().feedCv(test.cvSymbol, fed ? &cv : nullptr);
            pair.reference().feedCv(
                pair.reference().pin(pair.plugin().pinName(pair.plugin().port(test.cvSymbol))),
                fed ? &cv : nullptr);
            const int32_t frames = Blocks[b % std::size(Blocks)];
            const std::string where = std::string(test.module) + " at " + std::to_string(rate) +
                                      " Hz, block " + std::to_string(b) + " of " +
                                      std::to_string(frames);
            ASSERT_TRUE(pair.block(input, frames, at, where));
            at += frames;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bundle, Lv2PluginTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.module); });

// A host that rounds upward gets the bits of one that rounds to nearest (7 V / 10 is one of
// the values the two round apart), and its own mode back after every run.
TEST(Lv2EnvironmentTest, HostRoundingChangesNoBit) {
    Lv2Pair pair("soft_distortion", 48000.0);
    ASSERT_TRUE(pair.plugin().created());
    pair.plugin().runWithRounding(FE_UPWARD);
    const std::vector<float> input = noise(Longest, 3u);
    const Setting settings[] = {
        {"shape", 7.0f, 7.0f}, {"limit", 3.3f, 3.3f}, {"shape", 0.7f, 0.7f}};
    int64_t at = 0;
    for (const Setting& setting : settings) {
        pair.apply(setting);
        ASSERT_TRUE(pair.block(input, 512, at, std::string("after ") + setting.symbol));
        EXPECT_EQ(pair.plugin().roundingAfterRun(), FE_UPWARD);
        at += 512;
    }
}

// A short stereo loop with a ramp in each channel, so that any frame out of place shows.
std::string writeLoop(const std::string& name) {
    std::vector<int16_t> samples;
    for (int32_t frame = 0; frame < 3000; ++frame) {
        samples.push_back(static_cast<int16_t>((frame * 37) % 20000 - 10000));
        samples.push_back(static_cast<int16_t>(9000 - (frame * 53) % 18000));
    }
    const std::string path = temporaryPath(name);
    EXPECT_TRUE(RiffBuilder().fmt(waveFormat(1, 2, 16)).data16(samples).write(path));
    return path;
}

const std::string FileParameter = Project + ":wave_player#wave_file_in";

const Changes PlayerChanges = {
    {{"gate", 5.0f, 5.0f}},
    {{"pitch", 6.0f, 6.0f}},
    {},
    {{"direction", 1.0f, 1.0f}, {"pitch", 4.5f, 4.5f}},
    {{"gate", 0.0f, 0.0f}},
    {{"gate", 5.0f, 5.0f}, {"direction", 0.0f, 0.0f}},
};

// Plays the player's blocks from the changes above, from block `first`; gives the path the
// plugin notified in its first block.
void playBlocks(Lv2Pair& pair, size_t first, const std::string& what, std::string& notified) {
    const std::vector<float> none(Longest, 0.0f);
    int64_t at = 0;
    for (size_t b = first; b < std::size(Blocks); ++b) {
        for (const Setting& setting : PlayerChanges[b % PlayerChanges.size()]) pair.apply(setting);
        ASSERT_TRUE(pair.block(none, Blocks[b], at, what + ", block " + std::to_string(b)));
        if (b == first) notified = pair.plugin().notifiedPath();
        at += Blocks[b];
    }
}

TEST(Lv2PlayerTest, FileSetByPatchSetSavedRestoredAndPlayed) {
    const std::string loop = writeLoop("lv2_loop.wav");
    const std::string dir = temporaryPath("lv2_state");
    for (double rate : Rates) {
        const std::string what = "wave_player at " + std::to_string(rate) + " Hz";
        LilvState* state = nullptr;
        {
            Lv2Pair pair("wave_player", rate);
            ASSERT_TRUE(pair.plugin().created()) << what;
            // The block that carries patch:Set is silent: the worker has the instance.
            pair.plugin().setFile(FileParameter, loop);
            const std::vector<float> none(Longest, 0.0f);
            const auto silent = pair.plugin().run(none, 64, 0);
            for (const auto& [port, samples] : silent) {
                EXPECT_EQ(samples, std::vector<float>(64, 0.0f)) << pair.plugin().name(port);
            }
            pair.reference().loadFile(pair.reference().pin("Wave File in"), loop);
            std::string notified;
            playBlocks(pair, 1, what + " from patch:Set", notified);
            EXPECT_EQ(notified, loop);
            EXPECT_TRUE(pair.heard()) << what;
            state = lilv_state_new_from_instance(
                world().plugin("wave_player"), pair.plugin().instance(),
                pair.plugin().urids().mapFeature(), nullptr, nullptr, nullptr, dir.c_str(),
                [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; },
                nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
            ASSERT_NE(state, nullptr);
        }
        Lv2Pair restored("wave_player", rate);
        lilv_state_restore(state, restored.plugin().instance(), nullptr, nullptr, 0,
                           restored.plugin().features());
        lilv_state_free(state);
        restored.reference().loadFile(restored.reference().pin("Wave File in"), loop);
        std::string notified;
        playBlocks(restored, 0, what + " restored", notified);
        EXPECT_NE(notified.find("lv2_loop"), std::string::npos) << notified;
        EXPECT_TRUE(restored.heard()) << what;
    }
}

// Once a player that does not repeat has played its file, it settles and sends Sleep, and the
// plugin leaves it alone as our own host does, until a control changes.
TEST(Lv2PlayerTest, SettlesAndSleepsAsInTheHostCore) {
    const std::string loop = writeLoop("lv2_sleep.wav");
    Lv2Pair pair("wave_player", 48000.0);
    ASSERT_TRUE(pair.plugin().created());
    pair.plugin().setFile(FileParameter, loop);
    const std::vector<float> none(Longest, 0.0f);
    pair.plugin().run(none, 16, 0);
    pair.reference().loadFile(pair.reference().pin("Wave File in"), loop);
    pair.apply({"repeat", 0.0f, 0.0f});
    pair.apply({"gate", 5.0f, 5.0f});
    int64_t at = 0;
    bool slept = false;
    for (int b = 0; b < 40; ++b) {
        if (b == 30) pair.apply({"rewind", 5.0f, 5.0f});  // wakes it: play again from the start
        ASSERT_TRUE(pair.block(none, 1024, at, "block " + std::to_string(b)));
        if (b < 30) slept = slept || pair.reference().instance().asleep();
        if (b == 30) {
            EXPECT_FALSE(pair.reference().instance().asleep());
        }
        at += 1024;
    }
    EXPECT_TRUE(slept);
    EXPECT_TRUE(pair.heard());
}

}  // namespace
}  // namespace audio_modules

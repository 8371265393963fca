// The LV2 plugins: each hosts one of the bundle's module libraries in-process through the host
// core, with the ports pluginLayout gives it.

#include <fcntl.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "FloatingPointGuard.h"
#include "ModulePaths.h"
#include "PluginLayout.h"

namespace audio_modules {

namespace {

// The host core's blocks; a longer run is processed in blocks of this size.
constexpr int32_t BlockFrames = 4096;
// The longest path, with its end, that patch:Set and the worker carry.
constexpr size_t MaxPathBytes = 4096;

const char* const PluginModules[] = {PLUGIN_MODULES};
constexpr size_t PluginCount = sizeof PluginModules / sizeof PluginModules[0];

// Built once and kept, because the descriptors hold pointers into these strings.
const std::string& pluginUri(size_t index) {
    static const std::vector<std::string> uris = [] {
        std::vector<std::string> list;
        for (const char* module : PluginModules)
            list.push_back(std::string(PROJECT_URI ":") + module);
        return list;
    }();
    return uris[index];
}

// The list ends with a null entry and may itself be null. A feature passed without data looks the
// same as a missing one.
const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (; features != nullptr && *features != nullptr; ++features) {
        if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
    }
    return nullptr;
}

// The player reads its file while it plays, as its cache refills; a copy in memory, made
// outside run, keeps those reads in run off the disk. -1 for anything but a regular file that
// can be read, which the module then opens itself (and plays as silence if it must).
int memoryCopy(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat status;
    int copy = -1;
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        copy = memfd_create("audio_modules_lv2", MFD_CLOEXEC);
    }
    char buffer[1 << 16];
    // Ends at 0, the end of the file. A read error gives -1, which leaves written false and drops
    // the copy.
    for (ssize_t got; copy >= 0 && (got = ::read(file, buffer, sizeof buffer)) != 0;) {
        bool written = got > 0;
        // write may take fewer bytes than offered, so the rest is offered again until the chunk is
        // through; 0 or an error ends the attempt.
        for (ssize_t done = 0; written && done < got;) {
            const ssize_t put = ::write(copy, buffer + done, static_cast<size_t>(got - done));
            written = put > 0;
            done += put;
        }
        // Part of a copy would play as a shorter file, so it is given up and the caller falls back
        // to the path.
        if (!written) {
            ::close(copy);
            copy = -1;
        }
    }
    ::close(file);
    return copy;
}

// Mapped once in open, so that run compares numbers instead of strings. open fills the fields by
// position, so their order must match the list there.
struct Uris {
    LV2_URID atomObject, atomPath, atomUrid, patchGet, patchSet, patchProperty, patchValue, file;
};

// An input control pin: its port's last value and what the module was last told.
struct Control {
    // Index into ports_. The pointer is looked up on each run, because the host may connect
    // another buffer in between.
    uint32_t port;
    int32_t pin;
    PortUnit unit;
    size_t choices;
    float defaultValue;
    int32_t cv;  // its CV port, or -1
    float last = 0.0f;
    float sample = 0.0f;  // the pin's value the last port value gives
    int16_t choice = 0;
    bool streaming = false;  // fed from the CV port
};

struct PortPin {
    uint32_t port;
    int32_t pin;
    PortUnit unit;
};

// Joins one module instance to LV2's calls. run belongs to the audio thread and work to the
// worker's, and both use instance_ without a common lock: run counts a load in loadsInFlight_ when
// it schedules one and stays off the instance until workResponse, back on the audio thread, has
// counted it down. pathLock_ covers loadedPath_ and the loading itself; run does not take it, so
// audio does not wait for the disk.
class Plugin {
public:
    Plugin(std::string module, double rate) : module_(std::move(module)), rate_(rate) {}
    ~Plugin() {
        // The instance goes first, since it was given the name of the copy that is closed next.
        instance_.reset();
        if (memoryFile_ >= 0) ::close(memoryFile_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool open(const std::string& bundle, const LV2_Feature* const* features);
    void connect(uint32_t port, void* data) {
        // An index beyond the layout is ignored. A null pointer is stored as it comes and means
        // that the port is not connected.
        if (port < ports_.size()) ports_[port] = data;
    }
    void activate();
    void run(uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           uint32_t size, const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data);
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle,
                          const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

private:
    bool makeInstance();
    // Outside run only: the module opens the file when told its pin changed.
    void loadFile(const std::string& path);
    void readMessages();
    void writeNotifications();
    void updateControls();
    void silence(uint32_t frames);

    const std::string module_;
    const double rate_;
    std::unique_ptr<ModuleLibrary> library_;
    std::unique_ptr<ModuleInstance> instance_;
    PluginLayout layout_;
    std::vector<void*> ports_;
    std::vector<Control> controls_;
    std::vector<PortPin> signalIns_, signalOuts_, cvOuts_, controlOuts_;
    std::vector<int32_t> pendingStatus_;  // by pin: the status to send, or -1
    bool started_ = false;                // the first run has told the module every input
    bool ran_ = false;

    // The player's file.
    int32_t eventsPort_ = -1, notifyPort_ = -1;
    LV2_URID_Map* map_ = nullptr;
    const LV2_Worker_Schedule* schedule_ = nullptr;
    Uris uris_{};
    LV2_Atom_Forge forge_{};
    int loadsInFlight_ = 0;  // while above 0 the worker owns the instance
    bool notifyPending_ = false;
    char request_[MaxPathBytes] = {};
    char notifyPath_[MaxPathBytes] = {};  // the audio thread's copy, for patch:Set out
    // Between the worker, restore and save: one at a time loads the file or reads its path
    // (restore and the worker's last load may meet, save may come at any time).
    std::mutex pathLock_;
    std::string loadedPath_;
    int memoryFile_ = -1;  // the copy the module plays, kept open until the next one
};

bool Plugin::makeInstance() {
    HostOptions options;
    options.sampleRate = static_cast<float>(rate_);
    options.blockSize = BlockFrames;
    options.recordCalls = false;
    instance_ = createInstance(*library_, options);
    if (!instance_) return false;
    instance_->open();
    return true;
}

bool Plugin::open(const std::string& bundle, const LV2_Feature* const* features) {
    std::string folder = bundle;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string error;
    library_ = ModuleLibrary::open(folder + moduleFileName(module_), error);
    if (!library_ || !makeInstance()) return false;
    // The Turtle is written from the same function, so a port's index here is the lv2:index by
    // which the host connects it.
    layout_ = pluginLayout(module_, instance_->pins());
    ports_.assign(layout_.ports.size(), nullptr);
    pendingStatus_.assign(instance_->pins().size(), -1);
    for (uint32_t index = 0; index < layout_.ports.size(); ++index) {
        const PluginPort& port = layout_.ports[index];
        switch (port.type) {
            case PortType::Audio:
                (port.input ? signalIns_ : signalOuts_).push_back({index, port.pin, port.unit});
                break;
            case PortType::Control:
                if (port.input) {
                    controls_.push_back({index, port.pin, port.unit, port.choices.size(),
                                         port.defaultValue, port.cvPort});
                } else {
                    controlOuts_.push_back({index, port.pin, port.unit});
                }
                break;
            case PortType::Cv:
                // A CV input is not listed here: its control holds the port's index in cv, and run
                // adds its samples there.
                if (!port.input) cvOuts_.push_back({index, port.pin, port.unit});
                break;
            case PortType::Events:
                eventsPort_ = static_cast<int32_t>(index);
                break;
            case PortType::Notify:
                notifyPort_ = static_cast<int32_t>(index);
                break;
        }
    }
    // Only a module with a file pin needs the host's URID map and worker, so the others also open
    // in a host that has neither.
    if (layout_.filePin >= 0) {
        map_ = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
        if (map_ == nullptr) return false;
        schedule_ =
            static_cast<const LV2_Worker_Schedule*>(feature(features, LV2_WORKER__schedule));
        if (schedule_ == nullptr) return false;
        auto map = [this](const char* uri) { return map_->map(map_->handle, uri); };
        // In the order of the fields of Uris. The last is the URI that the Turtle gives the file
        // parameter. The search succeeds because instantiate takes module_ from PluginModules.
        uris_ = {map(LV2_ATOM__Object),
                 map(LV2_ATOM__Path),
                 map(LV2_ATOM__URID),
                 map(LV2_PATCH__Get),
                 map(LV2_PATCH__Set),
                 map(LV2_PATCH__property),
                 map(LV2_PATCH__value),
                 map((pluginUri(std::find(PluginModules, PluginModules + PluginCount, module_) -
                                PluginModules) +
                      "#" + layout_.fileSymbol)
                         .c_str())};
        lv2_atom_forge_init(&forge_, map_);
    }
    return true;
}

void Plugin::activate() {
    // A second activation starts afresh, as a new instance does; the file stays chosen.
    if (ran_) {
        instance_.reset();
        // On failure ran_ stays set, so the next activation tries again; until then run finds no
        // instance and gives silence.
        if (!makeInstance()) return;
        std::lock_guard<std::mutex> hold(pathLock_);
        if (!loadedPath_.empty()) loadFile(loadedPath_);
    }
    ran_ = false;
    started_ = false;
}

// The caller holds pathLock_, which also guards memoryFile_. The new file is announced before the
// old copy is closed, so the module is not left with the name of a closed descriptor.
void Plugin::loadFile(const std::string& path) {
    const int copy = memoryCopy(path);
    // Opening the /proc name starts at the beginning of the copy, although writing left this
    // descriptor at its end. Descriptor 17 becomes /proc/self/fd/17; without a copy the module
    // gets the path itself.
    instance_->setText(layout_.filePin, copy >= 0 ? "/proc/self/fd/" + std::to_string(copy) : path);
    instance_->sendStatus(layout_.filePin, PinStatus::Changed);
    if (memoryFile_ >= 0) ::close(memoryFile_);
    memoryFile_ = copy;
}

// Only notes what is asked for: a patch:Get sets a flag and a patch:Set goes to the worker,
// because opening a file may block. A malformed message, or one for another property, is passed
// over.
void Plugin::readMessages() {
    if (eventsPort_ < 0 || ports_[eventsPort_] == nullptr) return;
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(ports_[eventsPort_]);
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        if (event->body.type != uris_.atomObject) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype == uris_.patchGet) {
            notifyPending_ = true;
            continue;
        }
        if (object->body.otype != uris_.patchSet) continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Finds both keys in one pass. The 0 ends the argument list, and a key the object lacks
        // leaves its pointer null.
        lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
        if (property == nullptr || property->type != uris_.atomUrid ||
            reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.file) {
            continue;
        }
        // The size includes the closing zero, so the longest path taken has 4095 characters and
        // just fits request_.
        if (value == nullptr || value->type != uris_.atomPath || value->size == 0 ||
            value->size > MaxPathBytes) {
            continue;
        }
        const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        if (path[value->size - 1] != '\0') continue;
        std::memcpy(request_, path, value->size);
        // Counted only when the host took the job, since each count waits for one workResponse;
        // counting a refused job would keep the plugin silent.
        if (schedule_->schedule_work(schedule_->handle, value->size, request_) ==
            LV2_WORKER_SUCCESS) {
            ++loadsInFlight_;
        }
    }
}

void Plugin::writeNotifications() {
    if (notifyPort_ < 0 || ports_[notifyPort_] == nullptr) return;
    auto* out = static_cast<LV2_Atom_Sequence*>(ports_[notifyPort_]);
    // The host leaves the buffer's capacity in atom.size, which must be read before the sequence
    // head overwrites it.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(out), out->atom.size);
    LV2_Atom_Forge_Frame sequence;
    // Written even with nothing to tell, since the host reads the port after the run and needs an
    // empty sequence there, not leftover bytes.
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    if (notifyPending_ && notifyPath_[0] != '\0') {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &object, 0, uris_.patchSet);
        lv2_atom_forge_key(&forge_, uris_.patchProperty);
        lv2_atom_forge_urid(&forge_, uris_.file);
        lv2_atom_forge_key(&forge_, uris_.patchValue);
        lv2_atom_forge_path(&forge_, notifyPath_, static_cast<uint32_t>(std::strlen(notifyPath_)));
        lv2_atom_forge_pop(&forge_, &object);
    }
    // Cleared also when no path was there to send, so a patch:Get that comes before the first file
    // goes unanswered.
    notifyPending_ = false;
    lv2_atom_forge_pop(&forge_, &sequence);
}

// A control whose port value changed is written into its pin's block and reported Changed
// at the start of the block (the frames count it Static after that event); a connected CV
// port makes the pin Streaming. The first block tells the module every input.
void Plugin::updateControls() {
    for (Control& control : controls_) {
        const auto* port = static_cast<const float*>(ports_[control.port]);
        const float value = port != nullptr ? *port : control.defaultValue;
        const bool streaming = control.cv >= 0 && ports_[control.cv] != nullptr;
        if (control.unit == PortUnit::Choice) {
            const int16_t choice = choiceValue(value, control.choices);
            // The choice is compared, not the port value, so a value that moves but still gives
            // the same choice sends nothing.
            if (!started_ || choice != control.choice) {
                instance_->setChoice(control.pin, choice);
                pendingStatus_[control.pin] = static_cast<int32_t>(PinStatus::Changed);
            }
            control.choice = choice;
            continue;
        }
        // Bits are compared so that a NaN equals itself and is not reported anew on each run.
        const bool changed = !started_ || std::memcmp(&value, &control.last, sizeof value) != 0;
        if (changed) control.sample = pinValue(control.unit, value);
        // While CV feeds the pin, run writes the block itself and only sample is updated. Once CV
        // is taken away the block still holds old sums, so it is refilled even if the port value
        // stayed the same.
        if (!streaming && (changed || control.streaming)) {
            instance_->fill(control.pin, control.sample);
        }
        // Streaming is sent once, when CV arrives. If the port then moves from 0.2 to 0.3, no
        // event follows; the change shows in the samples run writes.
        if (!started_ || streaming != control.streaming || (changed && !streaming)) {
            pendingStatus_[control.pin] =
                static_cast<int32_t>(streaming ? PinStatus::Streaming : PinStatus::Changed);
        }
        control.last = value;
        control.streaming = streaming;
    }
    if (!started_) {
        for (const PortPin& signal : signalIns_) {
            pendingStatus_[signal.pin] = static_cast<int32_t>(PinStatus::Streaming);
        }
    }
    // Sent only after the blocks and choices are set, so a module that reads another pin while
    // handling one event finds the new value there.
    for (size_t pin = 0; pin < pendingStatus_.size(); ++pin) {
        if (pendingStatus_[pin] < 0) continue;
        instance_->sendStatus(static_cast<int32_t>(pin),
                              static_cast<PinStatus>(pendingStatus_[pin]));
        pendingStatus_[pin] = -1;
    }
    started_ = true;
}

// Without this the host would play whatever its buffers held. Control outputs are left at their
// last value.
void Plugin::silence(uint32_t frames) {
    for (const std::vector<PortPin>* outputs : {&signalOuts_, &cvOuts_}) {
        for (const PortPin& output : *outputs) {
            if (auto* samples = static_cast<float*>(ports_[output.port])) {
                std::fill(samples, samples + frames, 0.0f);
            }
        }
    }
}

void Plugin::run(uint32_t frames) {
    // The conversions round as the module's own host rounds them, whatever the host's mode.
    const fp::NearestEnvironment environment;
    // Reading comes first, because a load scheduled now must already keep this run off the
    // instance. The notifications come before the early returns, so the host gets a valid sequence
    // even while a file loads.
    readMessages();
    writeNotifications();
    if (loadsInFlight_ > 0 || !instance_) {
        silence(frames);
        return;
    }
    // Without frames count would stay 0 and the control outputs below would read sample -1.
    if (frames == 0) return;
    ran_ = true;
    updateControls();
    int32_t count = 0;
    for (uint32_t done = 0; done < frames; done += static_cast<uint32_t>(count)) {
        // A run of 10000 frames goes through as blocks of 4096, 4096 and 1808.
        count = static_cast<int32_t>(std::min<uint32_t>(BlockFrames, frames - done));
        // The inputs of a block are read before its outputs are written, so the host may use the
        // same buffer for both.
        for (const PortPin& signal : signalIns_) {
            float* block = instance_->block(signal.pin);
            if (const auto* samples = static_cast<const float*>(ports_[signal.port])) {
                std::copy(samples + done, samples + done + count, block);
            } else {
                std::fill(block, block + count, 0.0f);
            }
        }
        for (const Control& control : controls_) {
            if (!control.streaming) continue;
            const auto* cv = static_cast<const float*>(ports_[control.cv]) + done;
            float* block = instance_->block(control.pin);
            // The port's value is the base that CV moves: a sample of 0.5 and a CV of -0.1 give
            // 0.4.
            for (int32_t i = 0; i < count; ++i) block[i] = control.sample + cv[i];
        }
        instance_->process(0, count);
        for (const std::vector<PortPin>* outputs : {&signalOuts_, &cvOuts_}) {
            for (const PortPin& output : *outputs) {
                if (auto* samples = static_cast<float*>(ports_[output.port])) {
                    const float* block = instance_->block(output.pin);
                    std::copy(block, block + count, samples + done);
                }
            }
        }
    }
    // A control port carries one value per run, taken from the last frame: after 10000 frames that
    // is index 1807 of the third block.
    for (const PortPin& output : controlOuts_) {
        if (auto* value = static_cast<float*>(ports_[output.port])) {
            *value = portValue(output.unit, instance_->block(output.pin)[count - 1]);
        }
    }
}

// Called outside the audio thread, so it may read the disk and allocate. The path is recorded
// whether or not a copy can be made, so save and a later activation still use it.
LV2_Worker_Status Plugin::work(LV2_Worker_Respond_Function respond,
                               LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    const char* path = static_cast<const char*>(data);
    if (size == 0 || path[size - 1] != '\0') return LV2_WORKER_ERR_UNKNOWN;
    {
        std::lock_guard<std::mutex> hold(pathLock_);
        loadedPath_ = path;
        loadFile(path);
    }
    return respond(handle, size, data);
}

LV2_Worker_Status Plugin::workResponse(uint32_t size, const void* data) {
    // The last answer gives the instance back to run. With two loads under way, the first answer
    // leaves the count at 1 and the outputs silent.
    if (loadsInFlight_ > 0) --loadsInFlight_;
    if (size > 0 && size <= MaxPathBytes) {
        std::memcpy(notifyPath_, data, size);
        notifyPath_[size - 1] = '\0';
        notifyPending_ = true;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                              const LV2_Feature* const* features) {
    if (layout_.filePin < 0) return LV2_STATE_SUCCESS;
    std::string path;
    {
        // Copied out so that the lock is not held during the host's callbacks; this may still wait
        // for a load to finish.
        std::lock_guard<std::mutex> hold(pathLock_);
        path = loadedPath_;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;
    const auto* mapPath =
        static_cast<const LV2_State_Map_Path*>(feature(features, LV2_STATE__mapPath));
    const auto* freePath =
        static_cast<const LV2_State_Free_Path*>(feature(features, LV2_STATE__freePath));
    // An abstract path lets the host move the file along with the session; without that feature
    // the path is saved as it stands.
    char* saved = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str())
                                     : strdup(path.c_str());
    if (saved == nullptr) return LV2_STATE_ERR_UNKNOWN;
    // The closing zero is stored too, because restore refuses a path without it.
    const LV2_State_Status status = store(handle, uris_.file, saved, std::strlen(saved) + 1,
                                          uris_.atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (freePath != nullptr) {
        freePath->free_path(freePath->handle, saved);
    } else {
        std::free(saved);
    }
    return status;
}

LV2_State_Status Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                 const LV2_Feature* const* features) {
    if (layout_.filePin < 0 || !instance_) return LV2_STATE_SUCCESS;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* saved =
        static_cast<const char*>(retrieve(handle, uris_.file, &size, &type, &flags));
    if (saved == nullptr) return LV2_STATE_SUCCESS;
    if (type != uris_.atomPath || size == 0 || saved[size - 1] != '\0') {
        return LV2_STATE_ERR_BAD_TYPE;
    }
    const auto* mapPath =
        static_cast<const LV2_State_Map_Path*>(feature(features, LV2_STATE__mapPath));
    const auto* freePath =
        static_cast<const LV2_State_Free_Path*>(feature(features, LV2_STATE__freePath));
    char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, saved) : nullptr;
    // Copied before the host's string is freed below. saved itself belongs to the host and is not
    // freed here.
    const std::string path = absolute != nullptr ? absolute : saved;
    if (absolute != nullptr) {
        if (freePath != nullptr) {
            freePath->free_path(freePath->handle, absolute);
        } else {
            std::free(absolute);
        }
    }
    {
        std::lock_guard<std::mutex> hold(pathLock_);
        loadedPath_ = path;
        loadFile(path);
    }
    // A longer path still loads and is saved, but is not announced: 4095 characters and the
    // closing zero fill notifyPath_. LV2 does not call restore alongside run, so this needs no
    // lock.
    if (path.size() < MaxPathBytes) {
        std::memcpy(notifyPath_, path.c_str(), path.size() + 1);
        notifyPending_ = true;
    }
    return LV2_STATE_SUCCESS;
}

Plugin* from(LV2_Handle handle) { return static_cast<Plugin*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
    for (size_t i = 0; i < PluginCount; ++i) {
        if (pluginUri(i) != descriptor->URI) continue;
        try {
            auto plugin = std::make_unique<Plugin>(PluginModules[i], rate);
            if (!plugin->open(bundle, features)) return nullptr;
            // From here the host owns the plugin, until cleanup deletes it. The failed return
            // above leaves the deletion to unique_ptr.
            return plugin.release();
        } catch (const std::exception&) {
            return nullptr;  // no exception crosses into the host
        }
    }
    return nullptr;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    from(handle)->connect(port, data);
}
void activate(LV2_Handle handle) { from(handle)->activate(); }
void run(LV2_Handle handle, uint32_t frames) { from(handle)->run(frames); }
// Nothing to stop: the reset is made by the next activate.
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle handle) { delete from(handle); }

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
    return from(handle)->work(respond, respondHandle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    return from(handle)->workResponse(size, data);
}
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const* features) {
    return from(handle)->save(store, state, features);
}
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const* features) {
    return from(handle)->restore(retrieve, state, features);
}

// The host uses these tables after the call, so they are static. The null stands for end_run,
// which LV2 lets a plugin leave out.
const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

}  // namespace

}  // namespace audio_modules

// The host counts index up from 0 until it gets null. The list is built once and stays unchanged,
// so the addresses handed out remain valid.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    using namespace audio_modules;
    static const std::vector<LV2_Descriptor> descriptors = [] {
        std::vector<LV2_Descriptor> list;
        for (size_t i = 0; i < PluginCount; ++i) {
            list.push_back({pluginUri(i).c_str(), instantiate, connectPort, activate, run,
                            deactivate, cleanup, extensionData});
        }
        return list;
    }();
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}

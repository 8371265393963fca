#pragma once

#include <memory>
#include <string>

#include "HostRecords.h"

namespace audio_modules {

// A text a module's record points to, or an empty one where it points nowhere.
inline std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The two frames a module library can be built on, told apart by its exports.
enum class ModuleFrame {
    Module,     // getModuleProperties + makeModule; events delivered at once
    EventList,  // main; events queued by time
};

using EventMainFunction = void*(MODULE_CALL*)(HostCallback callback);

// A module library opened by path (dlopen / LoadLibraryA), closed when destroyed.
class ModuleLibrary {
public:
    // The library at `path`, or null with a message in `error`.
    static std::unique_ptr<ModuleLibrary> open(const std::string& path, std::string& error);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    const std::string& path() const { return path_; }
    ModuleFrame frame() const { return frame_; }

    // What the system's loader answered: a dlopen handle, or the HMODULE (the image's base).
    void* nativeHandle() const { return handle_; }

    // An export of this library itself (not of a library it depends on), or null.
    void* symbol(const char* name) const;

    GetModulePropertiesFunction getModuleProperties() const {
        return reinterpret_cast<GetModulePropertiesFunction>(symbol("getModuleProperties"));
    }
    MakeModuleFunction makeModule() const {
        return reinterpret_cast<MakeModuleFunction>(symbol("makeModule"));
    }
    EventMainFunction eventMain() const {
        return reinterpret_cast<EventMainFunction>(symbol("main"));
    }

private:
    ModuleLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
    ModuleFrame frame_ = ModuleFrame::Module;
};

}  // namespace audio_modules

/*
 * Loads a module library and decides from its exports which frame it is built on. open loads the
 * file, looks for both frames' entry points through symbol, and hands the library out only when
 * exactly one set is present. The two platform branches supply the same three helpers, so the
 * class itself does not depend on the system.
 */
#include "ModuleLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace audio_modules {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
    std::string windowsPath = path;
    for (char& c : windowsPath) {
        if (c == '/') c = '\\';
    }
    HMODULE handle = LoadLibraryA(windowsPath.c_str());
    if (handle == nullptr)
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(handle);
}
void closeLibrary(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
#else
void* openLibrary(const std::string& path, std::string& error) {
    // A path without a slash would be searched for on the library path instead.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, perhaps in
    // the middle of processing. RTLD_LOCAL keeps one module's exports from satisfying another's.
    void* handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dlerror();
    return handle;
}
void closeLibrary(void* handle) { dlclose(handle); }
void* findSymbol(void* handle, const char* name) {
    // dlsym also searches the library's dependencies; only the library's own exports count.
    void* address = dlsym(handle, name);
    if (address == nullptr) return nullptr;
    Dl_info symbolInfo;
    link_map* map = nullptr;
    if (dladdr(address, &symbolInfo) == 0) return nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    // dladdr gives the base of the image that holds the address; if it differs from this library's
    // load address, the symbol came from a dependency.
    return reinterpret_cast<uintptr_t>(symbolInfo.dli_fbase) == map->l_addr ? address : nullptr;
}
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::open(const std::string& path, std::string& error) {
    void* handle = openLibrary(path, error);
    if (handle == nullptr) return nullptr;
    // Owns the handle from here on, so the refusal below also unloads the library.
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary(handle, path));
    const bool moduleFrame = library->symbol("getModuleProperties") != nullptr &&
                             library->symbol("makeModule") != nullptr;
    const bool eventFrame = library->symbol("main") != nullptr;
    // Equal means both or neither. The module frame needs both of its exports, so
    // getModuleProperties alone, without main, counts as neither.
    if (moduleFrame == eventFrame) {
        error = path + " is not a module library: it exports " +
                (moduleFrame ? "both frames' entry points"
                             : "neither getModuleProperties and makeModule nor main");
        return nullptr;
    }
    library->frame_ = moduleFrame ? ModuleFrame::Module : ModuleFrame::EventList;
    return library;
}

ModuleLibrary::~ModuleLibrary() { closeLibrary(handle_); }

void* ModuleLibrary::symbol(const char* name) const { return findSymbol(handle_, name); }

}  // namespace audio_modules

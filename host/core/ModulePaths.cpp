/*
 * Works out where module libraries lie, starting from the running program's folder rather than the
 * working directory. modulePath builds one fixed path, while moduleSearchPath collects candidate
 * folders, and isLibraryPath tells whether a text needs that search at all. Folders are only
 * listed here, without checking that they exist.
 */
#include "ModulePaths.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace audio_modules {

namespace {

#if defined(_WIN32)
constexpr char LibrarySuffix[] = ".dll";
constexpr char ListSeparator = ';';
#else
constexpr char LibrarySuffix[] = ".so";
constexpr char ListSeparator = ':';
#endif

bool endsWith(const std::string& text, const std::string& end) {
    // The size test comes first, as the subtraction would wrap around for a text shorter than the
    // ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string executableFolder() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, length);
    return path.substr(0, path.find_last_of("\\/"));
#else
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/'));
#endif
}

std::string moduleFileName(const std::string& name) { return name + LibrarySuffix; }

std::string modulePath(const std::string& name) {
    return executableFolder() + "/../modules/" + moduleFileName(name);
}

bool isLibraryPath(const std::string& text) {
#if defined(_WIN32)
    // Only Windows treats a backslash as a separator; elsewhere it may be part of a file name.
    if (text.find('\\') != std::string::npos) return true;
#endif
    return text.find('/') != std::string::npos || endsWith(text, LibrarySuffix);
}

std::vector<std::string> moduleSearchPath(const std::vector<std::string>& folders) {
    std::vector<std::string> path = folders;
    if (const char* list = std::getenv("MODHOST_MODULES")) {
        std::string folder;
        for (const char* c = list;; ++c) {
            // The terminating zero ends a folder just as a separator does, so the last one is
            // added too. Empty entries are dropped: on Linux "a::b" gives a and b.
            if (*c == ListSeparator || *c == '\0') {
                if (!folder.empty()) path.push_back(folder);
                folder.clear();
                if (*c == '\0') break;
            } else {
                folder += *c;
            }
        }
    }
#if defined(MODULES_INSTALLED_FOLDER)
    path.push_back(executableFolder() + "/" + MODULES_INSTALLED_FOLDER);
#endif
    path.push_back(executableFolder() + "/../modules");
    return path;
}

}  // namespace audio_modules

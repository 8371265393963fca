#include "ModulePaths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

std::string executableFolder() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, length);
    return path.substr(0, path.find_last_of("\\/"));
#else
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/'));
#endif
}

std::string modulePath(const std::string& name) {
#if defined(_WIN32)
    return executableFolder() + "\\..\\modules\\" + name + ".dll";
#else
    return executableFolder() + "/../modules/" + name + ".so";
#endif
}

/*
 * Loads a plug-in shared library and takes its factory by calling the exported entry symbol once.
 * It also works out where the library lies beside the running program.
 */
#include "host/PluginLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>

namespace skyvue::host {

PluginLibrary::PluginLibrary(const std::string& path)
{
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than at a later call.
    // RTLD_LOCAL keeps the library's symbols out of the global namespace.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
    using FactoryFn = FB::FactoryBasePtr (*)();
    auto entry = reinterpret_cast<FactoryFn>(dlsym(m_handle, FB::kFactoryEntrySymbol));
    if (!entry)
        throw std::runtime_error("no plug-in factory in " + path);
    m_factory = entry();
    if (!m_factory)
        throw std::runtime_error("the plug-in library gave no factory: " + path);
}

std::string PluginLibrary::defaultPath()
{
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminating NUL, so the length n bounds the string. On failure dir stays
    // empty, and the two cuts below leave it empty, which gives the relative path
    // lib/libnpSkyvue.so.
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string();
    // For /opt/sv/bin/skyvue-host this leaves /opt/sv/bin, and the next cut leaves /opt/sv/.
    dir = dir.substr(0, dir.find_last_of('/'));       // .../bin
    dir = dir.substr(0, dir.find_last_of('/') + 1);   // .../
    return dir + "lib/libnpSkyvue.so";
}

}  // namespace skyvue::host

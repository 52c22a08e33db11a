#pragma once

#include "fb/FactoryBase.h"

#include <string>

namespace skyvue::host {

// The plug-in library as the browser loads it: by path, then its factory by the exported name.
class PluginLibrary {
public:
    // Throws std::runtime_error with dlerror's text when the library or its factory is missing.
    explicit PluginLibrary(const std::string& path);
    // The library stays loaded: its libraries keep process-wide state until exit.
    ~PluginLibrary() = default;

    FB::FactoryBasePtr factory() const { return m_factory; }

    // The library next to this program: <prefix>/lib/libnpSkyvue.so for <prefix>/bin/skyvue-host.
    static std::string defaultPath();

private:
    void* m_handle = nullptr;
    FB::FactoryBasePtr m_factory;
};

}  // namespace skyvue::host

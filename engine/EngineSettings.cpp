#include "engine/EngineSettings.h"

#include <cstdlib>

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

EngineSettings EngineSettings::fromEnvironment()
{
    EngineSettings settings;
    const std::string own = env("SKYVUE_CACHE_DIR");
    const std::string xdg = env("XDG_CACHE_HOME");
    const std::string home = env("HOME");
    if (own.size() >= 3)
        settings.defaultCacheFolder = own;
    else if (!xdg.empty() && xdg[0] == '/')
        settings.defaultCacheFolder = xdg + "/skyvue";
    else if (!home.empty())
        settings.defaultCacheFolder = home + "/.cache/skyvue";
    else
        settings.defaultCacheFolder = "/tmp/skyvue-cache";
    return settings;
}

/*
 * Reads the engine's settings from environment variables, falling back to the defaults a plain
 * EngineSettings holds. The cache folder is picked by precedence, the model configuration host,
 * port and timeouts are parsed, and the pager's HTTP threads are capped; modelConfigUrl then forms
 * a URL from those fields.
 */
#include "engine/EngineSettings.h"

#include "util/UtilSettings.h"

#include <algorithm>
#include <cstdlib>

namespace {

// An unset variable gives an empty string, so callers test for emptiness, not null.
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
    // Precedence: SKYVUE_CACHE_DIR wins only with three or more characters (a value such as "/c"
    // falls through), and XDG_CACHE_HOME is used only when it is an absolute path.
    if (own.size() >= 3)
        settings.defaultCacheFolder = own;
    else if (!xdg.empty() && xdg[0] == '/')
        settings.defaultCacheFolder = xdg + "/skyvue";
    else if (!home.empty())
        settings.defaultCacheFolder = home + "/.cache/skyvue";
    else
        settings.defaultCacheFolder = "/tmp/skyvue-cache";

    if (const char* host = std::getenv("SKYVUE_MODEL_CONFIG_HOST"))
        settings.modelConfigHost = host;
    settings.modelConfigPort =
        GeovelaUtil::parseSettingNumber(std::getenv("SKYVUE_MODEL_CONFIG_PORT"), 1, settings.modelConfigPort);
    // A port above 65535 becomes 8012, not the earlier default.
    if (settings.modelConfigPort > 65535)
        settings.modelConfigPort = 8012;
    settings.modelConfigConnectTimeout = GeovelaUtil::parseSettingNumber(
        std::getenv("SKYVUE_MODEL_CONFIG_CONNECT_TIMEOUT"), 1, settings.modelConfigConnectTimeout);
    settings.modelConfigTimeout = GeovelaUtil::parseSettingNumber(std::getenv("SKYVUE_MODEL_CONFIG_TIMEOUT"), 1,
                                                                  settings.modelConfigTimeout);
    // At most 64 threads, whatever the variable asks.
    settings.pagerHttpThreads = std::min(
        GeovelaUtil::parseSettingNumber(std::getenv("SKYVUE_PAGER_HTTP_THREADS"), 1, settings.pagerHttpThreads), 64L);
    return settings;
}

std::string EngineSettings::modelConfigUrl() const
{
    if (modelConfigHost.empty())
        return std::string();
    return "http://" + modelConfigHost + ":" + std::to_string(modelConfigPort) + modelConfigPath;
}

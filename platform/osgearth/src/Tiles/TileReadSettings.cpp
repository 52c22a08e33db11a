#include <osgEarth/TileReadSettings>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace osgEarth {

namespace {

std::mutex& settingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

TileReadSettings& currentSettings()
{
    static TileReadSettings settings = TileReadSettings::fromEnvironment();
    return settings;
}

// A number within [minimum, maximum]; fallback for anything else.
double settingNumber(const char* name, double minimum, double maximum, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < minimum || value > maximum)
        return fallback;
    return value;
}

}  // namespace

TileReadSettings TileReadSettings::fromEnvironment()
{
    TileReadSettings s;
    // Sides stay small enough that a tile's byte count never wraps.
    s.maxTileSize = unsigned(settingNumber("SKYVUE_TILE_MAX_SIZE", 16, 16384, s.maxTileSize));
    s.retryDelay = settingNumber("SKYVUE_TILE_RETRY_DELAY", 0, 86400, s.retryDelay);
    s.retryMaxDelay = settingNumber("SKYVUE_TILE_RETRY_MAX_DELAY", 0, 86400, s.retryMaxDelay);
    s.maxTileBytes = std::uint64_t(settingNumber("SKYVUE_TILE_MAX_BYTES", 1024, 1099511627776.0, 0));
    s.recentBytes = std::uint64_t(settingNumber("SKYVUE_TILE_MEMORY", 0, 65536, double(s.recentBytes >> 20))) << 20;
    s.rememberedTiles = unsigned(settingNumber("SKYVUE_TILE_REMEMBERED", 16, 1e7, s.rememberedTiles));
    return s;
}

TileReadSettings getTileReadSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    return currentSettings();
}

void setTileReadSettings(const TileReadSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    currentSettings() = settings;
}

}  // namespace osgEarth

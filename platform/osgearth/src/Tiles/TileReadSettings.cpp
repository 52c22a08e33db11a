#include <osgEarth/TileReadSettings>

#include "../SettingNumber.h"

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

}  // namespace

TileReadSettings TileReadSettings::fromEnvironment()
{
    TileReadSettings s;
    // Sides stay small enough that a tile's byte count never wraps.
    s.maxTileSize = unsigned(settingNumber("SKYVUE_TILE_MAX_SIZE", 16, 16384, s.maxTileSize));
    s.retryDelay = settingNumber("SKYVUE_TILE_RETRY_DELAY", 0, 86400, s.retryDelay);
    s.retryMaxDelay = settingNumber("SKYVUE_TILE_RETRY_MAX_DELAY", 0, 86400, s.retryMaxDelay);
    s.recentTiles = unsigned(settingNumber("SKYVUE_TILE_MEMORY", 0, 65536, s.recentTiles));
    // Within the earth's radius below the ellipsoid, so no height can turn the ground inside out.
    s.minHeight = float(settingNumber("SKYVUE_TILE_MIN_HEIGHT", -6.0e6, 0, s.minHeight));
    s.maxHeight = float(settingNumber("SKYVUE_TILE_MAX_HEIGHT", 0, 1.0e7, s.maxHeight));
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

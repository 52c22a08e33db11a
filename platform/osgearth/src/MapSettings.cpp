/*
 * Holds the process-wide map limits behind one mutex. The values are read from environment
 * variables on first use. Callers get copies, and setMapSettings replaces the current values for
 * every later reader.
 */
#include <osgEarth/MapSettings>

#include "SettingNumber.h"

#include <mutex>

namespace osgEarth {

namespace {

std::mutex& settingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

MapSettings& currentSettings()
{
    // A function-local static, so the environment is read once, on first use.
    static MapSettings settings = MapSettings::fromEnvironment();
    return settings;
}

}  // namespace

unsigned MapSettings::mostLayersOf(const std::string& kind) const
{
    // Every kind except "image" shares the second limit.
    return kind == "image" ? maxLayers : maxOtherLayers;
}

const char* MapSettings::variableFor(const std::string& kind)
{
    return kind == "image" ? "SKYVUE_MAP_MAX_LAYERS" : "SKYVUE_MAP_MAX_OTHER_LAYERS";
}

MapSettings MapSettings::fromEnvironment()
{
    MapSettings s;
    // Each value is read through settingNumber with its own bounds, and the built-in default is
    // passed along.
    s.maxLayers = unsigned(settingNumber(variableFor("image"), 1, 1000000, s.maxLayers));
    s.maxOtherLayers = unsigned(settingNumber(variableFor("elevation"), 1, 1000000, s.maxOtherLayers));
    s.maxEarthFileBytes =
        std::uint64_t(settingNumber("SKYVUE_EARTH_MAX_BYTES", 1024, double(1u << 30), double(s.maxEarthFileBytes)));
    return s;
}

MapSettings getMapSettings()
{
    // Returns a copy, so callers keep a stable value even while the settings change.
    std::lock_guard<std::mutex> lock(settingsMutex());
    return currentSettings();
}

void setMapSettings(const MapSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    currentSettings() = settings;
}

}  // namespace osgEarth

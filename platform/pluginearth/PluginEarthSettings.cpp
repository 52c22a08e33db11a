/*
 * Reads three globe settings from environment variables; each must be a finite number in its
 * range, else the struct's default stays.
 */
#include "pluginearth/PluginEarthSettings.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace pluginearth {

namespace {

// The variable's value as a number within (low, high]; fallback for anything else.
double number(const char* name, double low, double high, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod stops at the first character it cannot use, so "0.5x" leaves end on 'x' and falls
    // back; a wheel step of 0.9 passes, 0.95 does not.
    if (*end != '\0' || !std::isfinite(value) || value <= low || value > high)
        return fallback;
    return value;
}

}  // namespace

GlobeSettings GlobeSettings::fromEnvironment()
{
    GlobeSettings settings;
    settings.wheelStep = number("SKYVUE_GLOBE_WHEEL_STEP", 0.0, 0.9, settings.wheelStep);
    settings.minEyeHeight = number("SKYVUE_GLOBE_MIN_EYE_HEIGHT", 0.0, 1.0e7, settings.minEyeHeight);
    // minRange is never read from the environment, so the maximum range must exceed its 1-metre
    // default.
    settings.maxRange = number("SKYVUE_GLOBE_MAX_RANGE", settings.minRange, 1.0e12, settings.maxRange);
    return settings;
}

}  // namespace pluginearth

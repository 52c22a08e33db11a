#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace osgEarth {

// The number an environment variable gives, when it lies within [minimum, maximum]; fallback for
// anything else (unset, empty, not wholly a number, out of range).
inline double settingNumber(const char* name, double minimum, double maximum, double fallback)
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

}  // namespace osgEarth

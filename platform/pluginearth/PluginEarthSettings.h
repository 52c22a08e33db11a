#pragma once

// Defaults of the globe library in one place.
namespace pluginearth {

// The view point a new globe starts with: longitude, latitude, height, heading, pitch, range.
constexpr double kDefaultViewPoint[6] = {0.0, 0.0, 0.0, 0.0, -90.0, 2.0e7};

// The pseudo file whose reading makes a globe object.
constexpr const char* kPseudoExtension = "PluginEarth";

}  // namespace pluginearth

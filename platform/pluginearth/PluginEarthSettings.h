#pragma once

// Settings of the globe library in one place.
namespace pluginearth {

// The view point a new globe starts with: longitude, latitude, height, heading, pitch, range.
constexpr double kDefaultViewPoint[6] = {0.0, 0.0, 0.0, 0.0, -90.0, 2.0e7};

// The farthest the eye goes from the point it looks at (metres): some 16 earth radii, where the
// whole globe still spans about a quarter of a 30-degree view. Farther, it shrinks to a dot while
// the numbers run on towards infinity.
constexpr double kDefaultMaxRange = 1.0e8;

// The pseudo file whose reading makes a globe object.
constexpr const char* kPseudoExtension = "PluginEarth";

// How the globe's manipulator moves the camera. Three values come from the environment:
//   SKYVUE_GLOBE_WHEEL_STEP       the part of the eye's height above the ground that one wheel
//                                 step moves it (default 0.2; above 0 and at most 0.9)
//   SKYVUE_GLOBE_MIN_EYE_HEIGHT   metres above the ground the eye never goes below by the
//                                 wheel or a drag (default 2; above 0)
//   SKYVUE_GLOBE_MAX_RANGE        metres from the point it looks at the eye never goes beyond,
//                                 whatever moves it (default kDefaultMaxRange; above the
//                                 least range and at most 1e12)
// A value that is not such a number keeps the default.
struct GlobeSettings {
    double wheelStep = 0.2;
    double minEyeHeight = 2.0;
    double maxRange = kDefaultMaxRange;
    // The eye comes no closer to the view point than this (metres).
    double minRange = 1.0;
    // Degrees a drag across half the window turns the heading (or tilts the pitch).
    double turnDegrees = 90.0;
    // The ground under the eye is looked for from this height (metres, above the highest ground
    // there is) down to the earth's centre.
    double groundTop = 10000.0;

    static GlobeSettings fromEnvironment();
};

}  // namespace pluginearth

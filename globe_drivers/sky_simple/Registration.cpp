/*
 * Pairs the "osgearth_sky_simple" extension with a function that makes a new SimpleSkyDriver on
 * each call.
 */
#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/sky_simple/SimpleSkyDriver.h"

extern const GlobeDriverRegistration simpleSkyRegistration = {
    "osgearth_sky_simple", []() -> osgDB::ReaderWriter* { return new osgEarth::Drivers::SimpleSky::SimpleSkyDriver; }};

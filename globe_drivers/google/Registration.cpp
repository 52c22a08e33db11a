#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/google/googleTileSourceDriver.h"

// Registers the "osgearth_google" extension with a factory that makes a new google tile source
// driver.
extern const GlobeDriverRegistration googleTileSourceRegistration = {
    "osgearth_google", []() -> osgDB::ReaderWriter* { return new osgEarth::Drivers::googleTileSourceDriver; }};

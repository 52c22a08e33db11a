/*
 * Ties the "osgearth_xyz" name to a factory making a new XYZTileSourceDriver.
 */
#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/xyz/XYZTileSourceDriver.h"

extern const GlobeDriverRegistration xyzTileSourceRegistration = {
    "osgearth_xyz", []() -> osgDB::ReaderWriter* { return new osgEarth::Drivers::XYZTileSourceDriver; }};

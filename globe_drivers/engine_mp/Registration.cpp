/*
 * Registers the MP terrain engine under "osgearth_engine_mp", with a factory that returns a new
 * driver on each call.
 */
#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/engine_mp/MPTerrainEngineDriver.h"

extern const GlobeDriverRegistration mpTerrainEngineRegistration = {
    "osgearth_engine_mp",
    []() -> osgDB::ReaderWriter* { return new osgEarth::Drivers::MPTerrainEngine::MPTerrainEngineDriver; }};

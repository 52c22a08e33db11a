#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/model_simple/SimpleModelSourceFactory.h"

// Registers "osgearth_model_simple" with a factory that makes the simple model source factory.
extern const GlobeDriverRegistration simpleModelRegistration = {
    "osgearth_model_simple",
    []() -> osgDB::ReaderWriter* { return new osgEarth::Drivers::SimpleModel::SimpleModelSourceFactory; }};

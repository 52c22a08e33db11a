#pragma once

namespace osgDB { class ReaderWriter; }

// One globe driver as the engine library registers it with osgDB when it loads: the name it
// is known by and how to make its reader-writer. Each driver's folder defines its own entry
// beside its code (constant-initialised, so it is ready before any load-time code runs).
struct GlobeDriverRegistration {
    const char* name;
    osgDB::ReaderWriter* (*create)();
};

extern const GlobeDriverRegistration fileSystemCacheRegistration;
extern const GlobeDriverRegistration googleTileSourceRegistration;
extern const GlobeDriverRegistration earthFileRegistration;
extern const GlobeDriverRegistration simpleSkyRegistration;
extern const GlobeDriverRegistration xyzTileSourceRegistration;
extern const GlobeDriverRegistration mpTerrainEngineRegistration;
extern const GlobeDriverRegistration simpleModelRegistration;

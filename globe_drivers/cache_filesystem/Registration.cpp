/*
 * Registers the filesystem cache driver under "osgearth_cache_filesystem", with a factory making a
 * new driver.
 */
#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/cache_filesystem/FileSystemCacheDriver.h"

extern const GlobeDriverRegistration fileSystemCacheRegistration = {
    "osgearth_cache_filesystem", []() -> osgDB::ReaderWriter* { return new FileSystemCacheDriver; }};

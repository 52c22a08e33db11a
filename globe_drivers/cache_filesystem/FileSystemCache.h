#pragma once

#include <osgEarth/Cache>

// A cache that keeps each bin in a folder: one native binary file (".osgb") per record, its
// metadata as JSON beside it (".meta"), and the bin's metadata in "osgearth_cacheinfo.json".
// The root is the options' absolute local "path", otherwise the osgDB registry's file cache.
osgEarth::Cache* createFileSystemCache(const osgEarth::CacheOptions& options);

#pragma once

#include <osgEarth/CacheDriver>

// The cache driver "filesystem": osgEarth finds it through osgDB by the extension
// "osgearth_cache_filesystem", and every read makes a new file-system cache from the cache
// options carried in the osgDB options.
class FileSystemCacheDriver : public osgEarth::CacheDriver
{
public:
    FileSystemCacheDriver();

    const char* className() const override;
    ReadResult readObject(const std::string& fileName, const Options* options) const override;
};

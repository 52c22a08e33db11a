/*
 * Registers the file-system cache with osgDB under the pseudo-extension
 * "osgearth_cache_filesystem". Reading a name with that extension returns a new cache built from
 * the cache options carried in the read options.
 */
#include "globe_drivers/cache_filesystem/FileSystemCacheDriver.h"

#include "globe_drivers/cache_filesystem/FileSystemCache.h"

#include <osgDB/FileNameUtils>

FileSystemCacheDriver::FileSystemCacheDriver()
{
    supportsExtension("osgearth_cache_filesystem", "File system cache for osgEarth");
}

const char* FileSystemCacheDriver::className() const
{
    return "File system cache for osgEarth";
}

osgDB::ReaderWriter::ReadResult FileSystemCacheDriver::readObject(const std::string& fileName,
                                                                   const Options* options) const
{
    // Other extensions are declined, so osgDB can try other plugins.
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    return ReadResult(createFileSystemCache(getCacheOptions(options)), ReadResult::FILE_LOADED);
}

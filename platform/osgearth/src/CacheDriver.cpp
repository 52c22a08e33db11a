/*
 * Supplies cache drivers with their options and builds caches by driver name. The options travel
 * as osgDB plug-in data under OPTIONS_KEY while the driver is read.
 */
#include <osgEarth/CacheDriver>
#include <osgEarth/Notify>

#include "DriverRead.h"

namespace osgEarth {

const char* const CacheDriver::OPTIONS_KEY = "osgEarth::CacheOptions";

const CacheOptions& CacheDriver::getCacheOptions(const osgDB::ReaderWriter::Options* options)
{
    // When there are no options or no entry, the caller gets this shared default. The returned
    // reference is valid only as long as the lent options are.
    static const CacheOptions none;
    const void* data = options ? options->getPluginData(OPTIONS_KEY) : nullptr;
    return data ? *static_cast<const CacheOptions*>(data) : none;
}

Cache* CacheFactory::create(const CacheOptions& options)
{
    if (options.getDriver().empty())
    {
        OE_WARN << "[CacheFactory] No driver set for the cache" << std::endl;
        return nullptr;
    }
    // For driver "x" this asks osgDB for the pseudo file ".osgearth_cache_x".
    return detail::readDriverObject<Cache>("osgearth_cache_" + options.getDriver(), CacheDriver::OPTIONS_KEY,
                                           &options, "[CacheFactory] ", "cache driver");
}

}  // namespace osgEarth

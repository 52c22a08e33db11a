#include <osgEarth/CacheDriver>
#include <osgEarth/Notify>
#include <osgEarth/Registry>

#include <osgDB/Registry>

namespace osgEarth {

const char* const CacheDriver::OPTIONS_KEY = "osgEarth::CacheOptions";

const CacheOptions& CacheDriver::getCacheOptions(const osgDB::ReaderWriter::Options* options)
{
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
    const std::string extension = "osgearth_cache_" + options.getDriver();

    osg::ref_ptr<osgDB::Options> rwOptions = Registry::instance()->cloneOrCreateOptions();
    rwOptions->setPluginData(CacheDriver::OPTIONS_KEY, const_cast<CacheOptions*>(&options));
    osgDB::ReaderWriter::ReadResult rr = osgDB::Registry::instance()->readObject("." + extension, rwOptions.get());
    // The options live on the caller's stack: no reference to them may stay behind.
    rwOptions->removePluginData(CacheDriver::OPTIONS_KEY);

    osg::ref_ptr<osg::Object> object = rr.takeObject();
    Cache* cache = dynamic_cast<Cache*>(object.get());
    if (!cache)
    {
        OE_WARN << "[CacheFactory] Failed to load cache driver \"" << extension << "\"" << std::endl;
        return nullptr;
    }
    // The caller takes the reference.
    object.release();
    return cache;
}

}  // namespace osgEarth

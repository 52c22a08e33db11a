#include <osgEarth/Notify>
#include <osgEarth/Registry>
#include <osgEarth/TileSource>

#include <osgDB/Registry>

namespace osgEarth {

Config TileSourceOptions::getConfig() const
{
    Config conf = DriverConfigOptions::getConfig();
    // Rewritten only when changed, so a layer element keeps its order.
    if (_profile.isSet() && conf.value("profile") != _profile.value())
        conf.updateIfSet("profile", _profile);
    return conf;
}

void TileSourceOptions::mergeConfig(const Config& conf)
{
    DriverConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

TileSource::TileSource(const TileSourceOptions& options) : _options(options)
{
    if (_options.profile().isSet())
        _profile = Profile::create(_options.profile().value());
}

osg::HeightField* TileSource::createHeightField(const TileKey&, ProgressCallback*)
{
    return nullptr;
}

const char* const TileSourceDriver::OPTIONS_KEY = "osgEarth::TileSourceOptions";

const TileSourceOptions& TileSourceDriver::getTileSourceOptions(const osgDB::ReaderWriter::Options* options)
{
    static const TileSourceOptions none;
    const void* data = options ? options->getPluginData(OPTIONS_KEY) : nullptr;
    return data ? *static_cast<const TileSourceOptions*>(data) : none;
}

TileSource* TileSourceFactory::create(const TileSourceOptions& options)
{
    if (options.getDriver().empty())
    {
        OE_WARN << "[TileSourceFactory] No driver set for the tile source" << std::endl;
        return nullptr;
    }
    const std::string extension = "osgearth_" + options.getDriver();

    osg::ref_ptr<osgDB::Options> rwOptions = Registry::instance()->cloneOrCreateOptions();
    rwOptions->setPluginData(TileSourceDriver::OPTIONS_KEY, const_cast<TileSourceOptions*>(&options));
    osgDB::ReaderWriter::ReadResult rr = osgDB::Registry::instance()->readObject("." + extension, rwOptions.get());
    // The options live on the caller's stack: no reference to them may stay behind.
    rwOptions->removePluginData(TileSourceDriver::OPTIONS_KEY);

    osg::ref_ptr<osg::Object> object = rr.takeObject();
    TileSource* source = dynamic_cast<TileSource*>(object.get());
    if (!source)
    {
        OE_WARN << "[TileSourceFactory] Failed to load tile source driver \"" << extension << "\"" << std::endl;
        return nullptr;
    }
    // The caller takes the reference.
    object.release();
    return source;
}

}  // namespace osgEarth

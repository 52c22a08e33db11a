/*
 * Holds the options for tile sources and the base class they derive from, plus the factory that
 * builds one. The factory loads a driver plugin named after the options' driver and hands it the
 * options as plugin data under OPTIONS_KEY, where the driver reads them back.
 */
#include <osgEarth/Notify>
#include <osgEarth/TileSource>

#include "../DriverRead.h"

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
    // Base fields are merged first, then this class's own fields are read from the same config.
    fromConfig(conf);
}

TileSource::TileSource(const TileSourceOptions& options) : _options(options)
{
    // A profile named in the options is created once here; without one, _profile is left as it is.
    if (_options.profile().isSet())
        _profile = Profile::create(_options.profile().value());
}

osg::HeightField* TileSource::createHeightField(const TileKey&, ProgressCallback*)
{
    // Sources without elevation keep this default, which yields no height field.
    return nullptr;
}

const char* const TileSourceDriver::OPTIONS_KEY = "osgEarth::TileSourceOptions";

const TileSourceOptions& TileSourceDriver::getTileSourceOptions(const osgDB::ReaderWriter::Options* options)
{
    static const TileSourceOptions none;
    // Without options or without the plugin data, a shared default-constructed options object is
    // returned, so callers always get a reference.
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
    // A driver named "xyz" is loaded as the plugin "osgearth_xyz".
    return detail::readDriverObject<TileSource>("osgearth_" + options.getDriver(), TileSourceDriver::OPTIONS_KEY,
                                                &options, "[TileSourceFactory] ", "tile source driver");
}

}  // namespace osgEarth

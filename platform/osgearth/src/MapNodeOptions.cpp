/*
 * Reads and writes the map node options: proxy, cache-only and terrain settings. Both construction
 * and merging go through fromConfig, so only keys that are present overwrite the current values.
 */
#include <osgEarth/MapNodeOptions>

namespace osgEarth {

MapNodeOptions::MapNodeOptions(const ConfigOptions& options) : ConfigOptions(options)
{
    fromConfig(_conf);
}

Config MapNodeOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    if (_proxySettings.isSet())
        conf.update(toConfig("proxy", _proxySettings.value()));
    conf.updateIfSet("cache_only", _cacheOnly);
    if (!_terrainOptions.empty())
        conf.update(toConfig("terrain", _terrainOptions.getConfig()));
    return conf;
}

void MapNodeOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

void MapNodeOptions::fromConfig(const Config& conf)
{
    conf.getObjIfSet("proxy", _proxySettings);
    conf.getIfSet("cache_only", _cacheOnly);
    // A terrain section replaces the terrain options as a whole; it is not merged into them.
    if (const Config* terrain = conf.find("terrain"))
        _terrainOptions = TerrainOptions(ConfigOptions(*terrain));
}

}  // namespace osgEarth

/*
 * Reads and writes map options: name, coordinate system type, profile and cache. On reading,
 * several words map to one type; geocentric, globe and round all mean geocentric. On writing, each
 * type is written under its first word. Construction and merging both go through fromConfig, so
 * missing keys keep their current values.
 */
#include <osgEarth/MapOptions>

namespace osgEarth {

MapOptions::MapOptions(const ConfigOptions& options) : ConfigOptions(options)
{
    fromConfig(_conf);
}

Config MapOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    conf.updateIfSet("name", _name);
    // Only the line whose value matches the set type writes "type".
    conf.updateIfSet("type", "geocentric", _cstype, CSTYPE_GEOCENTRIC);
    conf.updateIfSet("type", "cube", _cstype, CSTYPE_GEOCENTRIC_CUBE);
    conf.updateIfSet("type", "projected", _cstype, CSTYPE_PROJECTED);
    if (_profile.isSet())
        conf.update(toConfig("profile", _profile.value()));
    conf.updateObjIfSet("cache", _cache);
    return conf;
}

void MapOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

void MapOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("name", _name);
    conf.getIfSet("type", "geocentric", _cstype, CSTYPE_GEOCENTRIC);
    conf.getIfSet("type", "globe", _cstype, CSTYPE_GEOCENTRIC);
    conf.getIfSet("type", "round", _cstype, CSTYPE_GEOCENTRIC);
    conf.getIfSet("type", "cube", _cstype, CSTYPE_GEOCENTRIC_CUBE);
    conf.getIfSet("type", "projected", _cstype, CSTYPE_PROJECTED);
    conf.getIfSet("type", "flat", _cstype, CSTYPE_PROJECTED);
    conf.getObjIfSet("profile", _profile);
    conf.getObjIfSet("cache", _cache);
}

}  // namespace osgEarth

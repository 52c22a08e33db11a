/*
 * Reads and writes the simple sky's three keys on top of the base sky options. The constructor and
 * mergeConfig both pass the config through fromConfig, and getConfig adds back only the keys that
 * are set.
 */
#include "globe_drivers/sky_simple/SimpleSkyOptions.h"

#include <osgEarth/OptionRange>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

SimpleSkyOptions::SimpleSkyOptions(const ConfigOptions& options) : Util::SkyOptions(options)
{
    setDriver("simple");
    // _conf holds the configuration the base class was built from, so keys in the given options
    // fill the three fields.
    fromConfig(_conf);
}

SimpleSkyOptions::~SimpleSkyOptions() = default;

Config SimpleSkyOptions::getConfig() const
{
    Config conf = Util::SkyOptions::getConfig();
    conf.updateIfSet("atmospheric_lighting", _atmosphericLighting);
    conf.updateIfSet("exposure", _exposure);
    conf.updateIfSet("star_file", _starFile);
    return conf;
}

void SimpleSkyOptions::mergeConfig(const Config& conf)
{
    Util::SkyOptions::mergeConfig(conf);
    // The base keys are merged first, then this driver's keys are read from the same config.
    fromConfig(conf);
}

void SimpleSkyOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("atmospheric_lighting", _atmosphericLighting);
    getIfSetFinite(conf, "exposure", _exposure);
    conf.getIfSet("star_file", _starFile);
}

}}}  // namespace osgEarth::Drivers::SimpleSky

#pragma once

#include <osgEarthUtil/Sky>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// Reads the pseudo file ".osgearth_sky_simple" into a SimpleSkyNode for the map node and
// sky options that travel in the osgDB options.
class SimpleSkyDriver : public Util::SkyDriver
{
public:
    SimpleSkyDriver();
    const char* className() const override { return "osgEarth Simple Sky Plugin"; }
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;
};

}}}  // namespace osgEarth::Drivers::SimpleSky

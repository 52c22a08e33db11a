#pragma once

#include <osgEarth/TileSource>

namespace osgEarth {
namespace Drivers {

// The "xyz" tile-source driver: answers ".osgearth_xyz" with a new XYZSource.
class XYZTileSourceDriver : public TileSourceDriver
{
public:
    XYZTileSourceDriver();

    const char* className() const override { return "XYZ Tile Driver"; }
    ReadResult readObject(const std::string& fileName, const Options* options) const override;
};

}  // namespace Drivers
}  // namespace osgEarth

#pragma once

#include <osgEarth/TileSource>

namespace osgEarth {
namespace Drivers {

// Answers the pseudo file "*.osgearth_google" with a new "google" tile source made from the
// tile-source options that travel in the read options.
class googleTileSourceDriver : public TileSourceDriver
{
public:
    googleTileSourceDriver();

    const char* className() const override { return "google Driver"; }

    ReadResult readObject(const std::string& fileName, const Options* options) const override;
};

}  // namespace Drivers
}  // namespace osgEarth

#pragma once

#include "globe_drivers/TileUrlOptions.h"

namespace osgEarth {
namespace Drivers {

// Options of the "xyz" tile source: "url" is the tile template (a local path, relative to the
// earth file, or an http URL); "profile" names the tiling (required).
class XYZOptions : public TileUrlOptions
{
public:
    XYZOptions(const TileSourceOptions& options = TileSourceOptions()) : TileUrlOptions(options) {}
};

}  // namespace Drivers
}  // namespace osgEarth

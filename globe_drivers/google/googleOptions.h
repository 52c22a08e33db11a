#pragma once

#include "globe_drivers/TileUrlOptions.h"

namespace osgEarth {
namespace Drivers {

// Options of the "google" tile source: "url" is the elevation-tile template ({x}, {y}, {z} and an
// optional mirror group such as [abc]).
class googleOptions : public TileUrlOptions
{
public:
    googleOptions(const TileSourceOptions& options = TileSourceOptions()) : TileUrlOptions(options) {}
};

}  // namespace Drivers
}  // namespace osgEarth

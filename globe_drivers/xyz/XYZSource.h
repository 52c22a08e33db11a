#pragma once

#include "globe_drivers/xyz/XYZOptions.h"

#include <osgEarth/TileFetcher>
#include <osgEarth/TileSource>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Options>

#include <string>

namespace osgEarth {
namespace Drivers {

// Tiles from a folder or a server laid out by level, column and row, each read once and checked
// (TileFetcher, TileData). Imagery is PNG or JPEG (from a folder also any image OSG reads).
// Heightfields are an osg::HeightField in OSG's binary file (from a folder also any file OSG
// reads) or a one-channel image of heights in metres (8-bit or signed 16-bit grey PNG, float
// images); row 0 of either is the south edge. Tiles are requested from several threads at once;
// only initialize writes the fields.
class XYZSource : public TileSource
{
public:
    explicit XYZSource(const TileSourceOptions& options);

    Status initialize(const osgDB::Options* dbOptions) override;
    osg::Image* createImage(const TileKey& key, ProgressCallback* progress) override;
    osg::HeightField* createHeightField(const TileKey& key, ProgressCallback* progress) override;
    std::string getExtension() const override { return _format; }

    const char* className() const override { return "XYZSource"; }

    // The tile's location: the template with {x}, {y}, {z} replaced (rows from the south edge
    // with invert_y).
    std::string tileLocation(const TileKey& key) const;

protected:
    ~XYZSource() override = default;

private:
    const XYZOptions _options;
    std::string _template;
    std::string _format;
    const osg::ref_ptr<TileFetcher> _fetcher;
};

}  // namespace Drivers
}  // namespace osgEarth

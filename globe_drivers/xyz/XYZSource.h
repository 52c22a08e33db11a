#pragma once

#include "globe_drivers/xyz/XYZOptions.h"

#include <osgEarth/TileSource>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Options>

#include <string>

namespace osgEarth {
namespace Drivers {

// Tiles from a folder or a server laid out by level, column and row. Imagery is any image OSG
// reads (png, jpeg, ...). Heightfields are an osg::HeightField in a file OSG reads (.osgb,
// .osgt) or a one-channel image of heights in metres (16-bit png, float images); row 0 of
// either is the south edge. Tiles are requested from several threads at once; only
// initialize writes the fields.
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

    // Heights from a one-channel image; null for images of other kinds or under two pixels
    // either way.
    static osg::HeightField* heightFieldFromImage(const osg::Image* image);

protected:
    ~XYZSource() override = default;

private:
    const XYZOptions _options;
    std::string _template;
    std::string _format;
    osg::ref_ptr<osgDB::Options> _readOptions;
};

}  // namespace Drivers
}  // namespace osgEarth

/*
 * Turns tile keys into locations from a URL template and fetches the tiles through one shared
 * TileFetcher. initialize must succeed first: it checks the url and profile, resolves the template
 * and picks the format. Until then _template is empty and both create methods return null.
 */
#include "globe_drivers/xyz/XYZSource.h"

#include "globe_drivers/TileLocation.h"

#include <osgEarth/StringUtils>
#include <osgEarth/TileData>
#include <osgEarth/URI>

#include <osgDB/FileNameUtils>

namespace osgEarth {
namespace Drivers {

XYZSource::XYZSource(const TileSourceOptions& options)
    : TileSource(options), _options(options), _fetcher(new TileFetcher("[XYZSource] "))
{
}

Status XYZSource::initialize(const osgDB::Options*)
{
    if (!_options.url().isSet() || _options.url()->empty())
        return Status::Error("Fail: driver requires a valid \"url\" property");
    if (!getProfile())
        return Status::Error("An explicit profile definition is required by the XYZ driver.");
    std::string why;
    if (!tileTemplateLocation(_options.url().value(), _template, why))
        return Status::Error("Fail: \"url\" " + _options.url()->base() + ": " + why);
    // Without a format option the url's lowercased extension is used: "tiles/{z}/{x}/{y}.PNG"
    // gives "png".
    _format = _options.format().isSet() ? _options.format().value()
                                        : osgDB::getLowerCaseFileExtension(_options.url()->base());
    return Status::OK();
}

std::string XYZSource::tileLocation(const TileKey& key) const
{
    unsigned x = 0, y = 0;
    key.getTileXY(x, y);
    // With invert_y, rows count from the other edge: at a level with 4 rows, y = 0 becomes 3.
    if (_options.invertY().value()) {
        unsigned columns = 0, rows = 0;
        key.getProfile()->getNumTiles(key.getLOD(), columns, rows);
        y = rows - y - 1;
    }
    std::string location = _template;
    replaceIn(location, "{x}", std::to_string(x));
    replaceIn(location, "{y}", std::to_string(y));
    // {z} is the key's level of detail.
    replaceIn(location, "{z}", std::to_string(key.getLOD()));
    return location;
}

osg::Image* XYZSource::createImage(const TileKey& key, ProgressCallback* progress)
{
    if (_template.empty() || !key.valid())
        return nullptr;
    // key.str() is passed alongside the location, and the kind selects image or heightfield
    // handling.
    osg::ref_ptr<osg::Object> tile = _fetcher->fetch(key.str(), tileLocation(key), TileData::Kind::Image, progress);
    return TileFetcher::copyOf<osg::Image>(tile.get());
}

osg::HeightField* XYZSource::createHeightField(const TileKey& key, ProgressCallback* progress)
{
    if (_template.empty() || !key.valid())
        return nullptr;
    osg::ref_ptr<osg::Object> tile =
        _fetcher->fetch(key.str(), tileLocation(key), TileData::Kind::HeightField, progress);
    return TileFetcher::copyOf<osg::HeightField>(tile.get());
}

}  // namespace Drivers
}  // namespace osgEarth

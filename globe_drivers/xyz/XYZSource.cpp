#include "globe_drivers/xyz/XYZSource.h"

#include <osgEarth/StringUtils>
#include <osgEarth/TileData>
#include <osgEarth/URI>

#include <osgDB/FileNameUtils>

#include <cstring>

namespace osgEarth {
namespace Drivers {

namespace {

template <typename T>
bool copyHeights(const osg::Image* image, osg::HeightField* hf)
{
    for (int t = 0; t < image->t(); ++t) {
        const T* row = reinterpret_cast<const T*>(image->data(0, t));
        for (int s = 0; s < image->s(); ++s) hf->setHeight(s, t, static_cast<float>(row[s]));
    }
    return true;
}

}  // namespace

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
    _template = _options.url()->full();
    _format = _options.format().isSet() ? _options.format().value()
                                        : osgDB::getLowerCaseFileExtension(_options.url()->base());
    return Status::OK();
}

std::string XYZSource::tileLocation(const TileKey& key) const
{
    unsigned x = 0, y = 0;
    key.getTileXY(x, y);
    if (_options.invertY().value()) {
        unsigned columns = 0, rows = 0;
        key.getProfile()->getNumTiles(key.getLOD(), columns, rows);
        y = rows - y - 1;
    }
    std::string location = _template;
    replaceIn(location, "{x}", std::to_string(x));
    replaceIn(location, "{y}", std::to_string(y));
    replaceIn(location, "{z}", std::to_string(key.getLOD()));
    return location;
}

osg::Image* XYZSource::createImage(const TileKey& key, ProgressCallback* progress)
{
    if (_template.empty() || !key.valid())
        return nullptr;
    osg::ref_ptr<osg::Object> tile = _fetcher->fetch(key.str(), tileLocation(key), TileData::Kind::Image, progress);
    return TileFetcher::copyOf<osg::Image>(tile.get());
}

osg::HeightField* XYZSource::createHeightField(const TileKey& key, ProgressCallback* progress)
{
    if (_template.empty() || !key.valid())
        return nullptr;
    osg::ref_ptr<osg::Object> tile =
        _fetcher->fetch(key.str(), tileLocation(key), TileData::Kind::HeightField, progress);
    if (dynamic_cast<osg::HeightField*>(tile.get()))
        return TileFetcher::copyOf<osg::HeightField>(tile.get());
    return heightFieldFromImage(dynamic_cast<osg::Image*>(tile.get()));
}

osg::HeightField* XYZSource::heightFieldFromImage(const osg::Image* image)
{
    std::string why;
    if (!TileData::checkImage(image, why) || image->s() < 2 || image->t() < 2)
        return nullptr;
    const GLenum format = image->getPixelFormat();
    if (format != GL_LUMINANCE && format != GL_RED && format != GL_ALPHA && format != GL_INTENSITY)
        return nullptr;
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(image->s(), image->t());
    bool ok = false;
    switch (image->getDataType()) {
    case GL_FLOAT: ok = copyHeights<float>(image, hf.get()); break;
    case GL_SHORT: ok = copyHeights<short>(image, hf.get()); break;
    case GL_UNSIGNED_SHORT: ok = copyHeights<unsigned short>(image, hf.get()); break;
    case GL_INT: ok = copyHeights<int>(image, hf.get()); break;
    case GL_UNSIGNED_BYTE: ok = copyHeights<unsigned char>(image, hf.get()); break;
    default: break;
    }
    // Float images may hold heights that are not finite.
    return ok && TileData::checkHeightField(hf.get(), why) ? hf.release() : nullptr;
}

}  // namespace Drivers
}  // namespace osgEarth

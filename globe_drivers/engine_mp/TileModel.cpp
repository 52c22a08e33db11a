#include "globe_drivers/engine_mp/TileModel.h"

#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/ImageUtils>
#include <osgEarth/Notify>

#include <osg/Texture2D>
#include <osg/Texture2DArray>

#include <cmath>


namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// A unit point of one locator in another's unit space. Locators over extents of one reference
// map linearly into each other, without the trip through world space and back.
bool unitBetween(const osgTerrain::Locator& from, const osg::Vec3d& p, const GeoLocator& to, osg::Vec3d& out)
{
    if (&from == &to) {
        out = p;
        return true;
    }
    if (const auto* geo = dynamic_cast<const GeoLocator*>(&from)) {
        const GeoExtent& a = geo->getDataExtent();
        const GeoExtent& b = to.getDataExtent();
        if (a.isValid() && b.isValid() && a.getSRS() && a.getSRS()->isEquivalentTo(b.getSRS()) && b.width() != 0.0 &&
            b.height() != 0.0) {
            const double x = a.xMin() + p.x() * a.width(), y = a.yMin() + p.y() * a.height();
            out.set((x - b.xMin()) / b.width(), (y - b.yMin()) / b.height(), p.z());
            return true;
        }
    }
    return osgTerrain::Locator::convertLocalCoordBetween(from, p, to, out);
}

}  // namespace

TileModel::ColorData::ColorData(ImageLayer* layer, unsigned order, osg::Image* image, GeoLocator* locator,
                                const TileKey& tileKey, bool fallbackData)
    : _layer(layer), _locator(locator), _tileKey(tileKey), _fallbackData(fallbackData), _order(order)
{
    if (!image)
        return;
    if (image->r() <= 1) {
        _texture = new osg::Texture2D(image);
    } else {
        osg::ref_ptr<osg::Texture2DArray> array = new osg::Texture2DArray;
        std::vector<osg::ref_ptr<osg::Image>> slices;
        ImageUtils::flattenImage(image, slices);
        array->setTextureDepth(int(slices.size()));
        for (size_t i = 0; i < slices.size(); ++i)
            array->setImage(unsigned(i), slices[i].get());
        _texture = array;
    }
    _texture->setUnRefImageDataAfterApply(true);
    _texture->setMaxAnisotropy(16.0f);
    _texture->setResizeNonPowerOfTwoHint(false);
    _texture->setFilter(osg::Texture::MAG_FILTER, layer ? layer->getMagFilter() : osg::Texture::LINEAR);
    _texture->setFilter(osg::Texture::MIN_FILTER, layer ? layer->getMinFilter() : osg::Texture::LINEAR_MIPMAP_LINEAR);
    _texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    _texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);

    const bool powerOfTwo = isPowerOfTwo(image->s()) && isPowerOfTwo(image->t());
    if (!powerOfTwo || (!image->isMipmap() && image->isCompressed())) {
        OE_DEBUG << "Disabling mipmapping for non power of two tile size(" << image->s() << ", " << image->t()
                 << ")" << std::endl;
        _texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    }
    _hasAlpha = layer && layer->hasAlpha();
}

TileModel::ElevationData::ElevationData(osg::HeightField* hf, GeoLocator* locator, bool fallbackData)
    : _hf(hf), _locator(locator), _fallbackData(fallbackData)
{
    _neighbors._center = hf;
}

bool TileModel::ElevationData::sampleHeight(const osg::Vec3d& ndc, const osgTerrain::Locator* pointLocator,
                                            float& out_height, ElevationInterpolation interpolation) const
{
    if (!_locator.valid() || !pointLocator || !_hf.valid())
        return false;
    osg::Vec3d local;
    if (!unitBetween(*pointLocator, ndc, *_locator, local))
        return false;
    // No post with data around the point: no height there.
    const float h = HeightFieldUtils::getHeightAtNormalizedLocation(_hf.get(), local.x(), local.y(), interpolation);
    if (h == NO_DATA_VALUE)
        return false;
    out_height = h;
    return true;
}

bool TileModel::ElevationData::sampleNormal(const osg::Vec3d& ndc, const osgTerrain::Locator* pointLocator,
                                            osg::Vec3& out_normal, ElevationInterpolation interpolation) const
{
    if (!_locator.valid() || !pointLocator || !_hf.valid() || _hf->getNumColumns() < 2 || _hf->getNumRows() < 2) {
        out_normal.set(0.0f, 0.0f, 1.0f);
        return false;
    }
    osg::Vec3d local;
    unitBetween(*pointLocator, ndc, *_locator, local);
    const double u = local.x(), v = local.y();
    const float h = HeightFieldUtils::getHeightAtNormalizedLocation(_hf.get(), u, v, interpolation);
    const double du = 1.0 / (_hf->getNumColumns() - 1), dv = 1.0 / (_hf->getNumRows() - 1);

    auto world = [&](double su, double sv) {
        float sh = h;
        if (!HeightFieldUtils::getHeightAtNormalizedLocation(_neighbors, su, sv, sh, interpolation))
            sh = h;
        osg::Vec3d w;
        _locator->convertLocalToModel(osg::Vec3d(su, sv, sh), w);
        return w;
    };
    const osg::Vec3d west = world(u - du, v), east = world(u + du, v);
    const osg::Vec3d south = world(u, v - dv), north = world(u, v + dv);
    osg::Vec3d n = (east - west) ^ (north - south);
    if (n.length() > 0.0)
        n.normalize();
    out_normal = osg::Vec3(n);
    return true;
}

bool TileModel::ElevationData::samplePostNormals(std::vector<osg::Vec3>& out_normals,
                                                 ElevationInterpolation interpolation) const
{
    if (!_locator.valid() || !HeightFieldUtils::isUsable(_hf.get()))
        return false;
    // World positions of the posts and of a ring of posts around them read from the
    // neighbours; a post without a height there is left unknown.
    const int cols = int(_hf->getNumColumns()), rows = int(_hf->getNumRows());
    const int wide = cols + 2;
    const GridPositions grid(*_locator, cols, rows, 1);
    std::vector<osg::Vec3d> world(size_t(wide * (rows + 2)));
    std::vector<char> known(world.size(), 0);
    for (int r = -1; r <= rows; ++r)
        for (int c = -1; c <= cols; ++c) {
            const bool outside = c < 0 || r < 0 || c >= cols || r >= rows;
            if (outside && (c < 0 || c >= cols) && (r < 0 || r >= rows))
                continue;  // corners are never sampled
            float h = 0.0f;
            bool ok;
            if (!outside) {
                h = _hf->getHeight(unsigned(c), unsigned(r));
                ok = h != NO_DATA_VALUE && std::isfinite(h);
            } else {
                ok = HeightFieldUtils::getHeightAtNormalizedLocation(_neighbors, double(c) / (cols - 1),
                                                                     double(r) / (rows - 1), h, interpolation);
            }
            if (!ok)
                continue;
            const size_t k = size_t((r + 1) * wide + (c + 1));
            osg::Vec3d up;
            grid.positionAndUp(c, r, h, world[k], up);
            known[k] = 1;
        }
    out_normals.resize(size_t(cols * rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const size_t k = size_t((r + 1) * wide + (c + 1));
            if (!known[k]) {
                sampleNormal(osg::Vec3d(double(c) / (cols - 1), double(r) / (rows - 1), 0.0), _locator.get(),
                             out_normals[size_t(r * cols + c)], interpolation);
                continue;
            }
            // A sample past the edge without a neighbour takes the post's own height.
            const float h = _hf->getHeight(unsigned(c), unsigned(r));
            bool ok = true;
            auto at = [&](int dc, int dr) {
                const size_t s = size_t((r + 1 + dr) * wide + (c + 1 + dc));
                if (known[s])
                    return world[s];
                const bool border = c + dc < 0 || c + dc >= cols || r + dr < 0 || r + dr >= rows;
                osg::Vec3d p, up;
                if (border)
                    grid.positionAndUp(c + dc, r + dr, h, p, up);
                else
                    ok = false;
                return p;
            };
            const osg::Vec3d w = at(-1, 0), e = at(1, 0), s = at(0, -1), n = at(0, 1);
            if (!ok) {
                sampleNormal(osg::Vec3d(double(c) / (cols - 1), double(r) / (rows - 1), 0.0), _locator.get(),
                             out_normals[size_t(r * cols + c)], interpolation);
                continue;
            }
            osg::Vec3d normal = (e - w) ^ (n - s);
            if (normal.length() > 0.0)
                normal.normalize();
            out_normals[size_t(r * cols + c)] = osg::Vec3(normal);
        }
    return true;
}

TileModel::TileModel(int revision, const MapInfo& mapInfo) : _mapInfo(mapInfo), _revision(revision) {}

TileModel::~TileModel()
{
    osg::ref_ptr<TileModel> parent;
    if (_parentShares > 0 && _parentModel.lock(parent)) {
        std::lock_guard<std::mutex> lock(parent->_shareMutex);
        parent->_sharers -= std::min(parent->_sharers, _parentShares);
    }
}

bool TileModel::hasNonFallbackData() const
{
    for (const auto& [uid, color] : _colorData)
        if (!color.isFallbackData())
            return true;
    return _elevationData.getHeightField() && !_elevationData.isFallbackData();
}

bool TileModel::findColorData(int layerUID, ColorData& out) const
{
    auto it = _colorData.find(layerUID);
    if (it == _colorData.end())
        return false;
    out = it->second;
    return true;
}

TileModel::ShareResult TileModel::shareColorData(int layerUID, ColorData& out, TileModel& child)
{
    std::lock_guard<std::mutex> lock(_shareMutex);
    if (_released)
        return GIVEN_BACK;
    auto it = _colorData.find(layerUID);
    if (it == _colorData.end())
        return NO_SUCH_LAYER;
    out = it->second;
    ++_sharers;
    ++child._parentShares;
    return SHARED;
}

void TileModel::releaseGLObjects(osg::State* state) const
{
    std::lock_guard<std::mutex> lock(_shareMutex);
    if (_sharers > 0)
        return;
    _released = true;
    for (const auto& [uid, color] : _colorData)
        if (osg::Texture* texture = color.getTexture())
            texture->releaseGLObjects(state);
}

void TileModel::resizeGLObjectBuffers(unsigned maxSize)
{
    for (auto& [uid, color] : _colorData)
        if (color.getTexture())
            color.getTexture()->resizeGLObjectBuffers(maxSize);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

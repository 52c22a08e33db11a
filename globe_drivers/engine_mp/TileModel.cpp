#include "globe_drivers/engine_mp/TileModel.h"

#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/ImageUtils>
#include <osgEarth/Notify>

#include <osg/Texture2D>
#include <osg/Texture2DArray>

#include <algorithm>
#include <cmath>


namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

bool usesMipmaps(osg::Texture::FilterMode filter)
{
    return filter != osg::Texture::LINEAR && filter != osg::Texture::NEAREST;
}

// How the unit square of one locator lies in another's: a point (x, y) of `from` is (ox + x * sx,
// oy + y * sy) of `to`. Locators over extents of one reference map so linearly; false otherwise.
bool linearUnitMap(const osgTerrain::Locator& from, const GeoLocator& to, double& ox, double& oy, double& sx,
                   double& sy)
{
    const auto* geo = dynamic_cast<const GeoLocator*>(&from);
    if (!geo)
        return false;
    const GeoExtent& a = geo->getDataExtent();
    const GeoExtent& b = to.getDataExtent();
    if (!a.isValid() || !b.isValid() || !a.getSRS() || !a.getSRS()->isEquivalentTo(b.getSRS()) || b.width() == 0.0 ||
        b.height() == 0.0)
        return false;
    ox = (a.xMin() - b.xMin()) / b.width(), oy = (a.yMin() - b.yMin()) / b.height();
    sx = a.width() / b.width(), sy = a.height() / b.height();
    return true;
}

// A unit point of one locator in another's unit space. Locators over extents of one reference
// map linearly into each other, without the trip through world space and back.
bool unitBetween(const osgTerrain::Locator& from, const osg::Vec3d& p, const GeoLocator& to, osg::Vec3d& out)
{
    if (&from == &to) {
        out = p;
        return true;
    }
    double ox, oy, sx, sy;
    if (linearUnitMap(from, to, ox, oy, sx, sy)) {
        out.set(ox + p.x() * sx, oy + p.y() * sy, p.z());
        return true;
    }
    return osgTerrain::Locator::convertLocalCoordBetween(from, p, to, out);
}

bool hasHeight(float h) { return h != NO_DATA_VALUE && std::isfinite(h); }

// The whole number a step ratio is, or 0 when it is none.
int wholeSteps(double ratio)
{
    const double n = std::round(ratio);
    return n >= 1.0 && n < 1e6 && std::fabs(ratio - n) < 1e-6 * n ? int(n) : 0;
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
    // Anisotropic filtering only over mipmaps: without them a software rasteriser reads every
    // texel under a pixel, seconds per frame for a globe of minified tiles.
    _texture->setMaxAnisotropy(usesMipmaps(_texture->getFilter(osg::Texture::MIN_FILTER)) ? 16.0f : 1.0f);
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
    std::vector<float> heights;
    return sampleGrid(*_locator, int(_hf->getNumColumns()), int(_hf->getNumRows()), interpolation, heights,
                      out_normals);
}

bool TileModel::ElevationData::sampleGrid(const osgTerrain::Locator& gridLocator, int cols, int rows,
                                          ElevationInterpolation interpolation, std::vector<float>& out_heights,
                                          std::vector<osg::Vec3>& out_normals) const
{
    if (!_locator.valid() || !HeightFieldUtils::isUsable(_hf.get()) || cols < 2 || rows < 2 ||
        gridLocator.getCoordinateSystemType() != _locator->getCoordinateSystemType())
        return false;
    // The grid within the field, its step a whole fraction of the post spacing: the samples
    // west, east, south and north of a point then fall on other points of the grid (or of a
    // border around it), whose world positions are made once.
    double ox, oy, sx, sy;
    if (!linearUnitMap(gridLocator, *_locator, ox, oy, sx, sy))
        return false;
    const double tolerance = 1e-9;
    if (ox < -tolerance || oy < -tolerance || ox + sx > 1.0 + tolerance || oy + sy > 1.0 + tolerance)
        return false;
    const int fieldCols = int(_hf->getNumColumns()), fieldRows = int(_hf->getNumRows());
    const double stepU = sx / (cols - 1), stepV = sy / (rows - 1);
    const int kx = wholeSteps(1.0 / (fieldCols - 1) / stepU), ky = wholeSteps(1.0 / (fieldRows - 1) / stepV);
    if (kx == 0 || ky == 0)
        return false;

    const int border = std::max(kx, ky);
    const int wide = cols + 2 * border, high = rows + 2 * border;
    const GridPositions grid(gridLocator, cols, rows, border);

    // Each column and row of the grid and its border in the field: its unit coordinate (points
    // on the field's edges read the field itself, not a neighbour) and its post coordinate.
    struct Line {
        double unit, post;
        bool inside, onPost;
        int cell;         // the post west (south) of it, at most the one before the last
        double fraction;  // and the way from there to the next post
    };
    auto lines = [&](int count, double origin, double step, int posts) {
        std::vector<Line> out(size_t(count + 2 * border));
        for (int i = -border; i < count + border; ++i) {
            double u = origin + i * step;
            if (std::fabs(u) < tolerance)
                u = 0.0;
            else if (std::fabs(u - 1.0) < tolerance)
                u = 1.0;
            Line& line = out[size_t(i + border)];
            line.unit = u;
            line.post = u * (posts - 1);
            line.inside = u >= 0.0 && u <= 1.0;
            line.onPost = line.post == std::round(line.post);
            line.cell = line.inside ? std::min(int(line.post), posts - 2) : 0;
            line.fraction = line.post - line.cell;
        }
        return out;
    };
    const std::vector<Line> columns = lines(cols, ox, stepU, fieldCols), gridRows = lines(rows, oy, stepV, fieldRows);

    // The heights (as sampleNormal reads them, through the neighbourhood; NO_DATA_VALUE where
    // there is none) and world positions of the points the samples fall on: the grid, and the
    // strips beside it that the samples of its edge points reach.
    const osg::HeightField& field = *_hf;
    // Kept by each thread: tiles are built one after the other on the pager's threads, and
    // tables freed after each went back to the system only to be faulted in again.
    thread_local std::vector<float> height;
    thread_local std::vector<osg::Vec3d> world;
    height.assign(size_t(wide) * size_t(high), NO_DATA_VALUE);
    world.resize(height.size());
    for (int j = -ky; j < rows + ky; ++j) {
        const Line& y = gridRows[size_t(j + border)];
        const bool rowInGrid = j >= 0 && j < rows;
        for (int i = rowInGrid ? -kx : 0; i < (rowInGrid ? cols + kx : cols); ++i) {
            const Line& x = columns[size_t(i + border)];
            float h = NO_DATA_VALUE;
            if (x.inside && y.inside) {
                // On a post with a height, that height whatever the interpolation; inside a cell
                // whose posts all have one, the cell's interpolation.
                if (x.onPost && y.onPost) {
                    h = field.getHeight(unsigned(x.post), unsigned(y.post));
                } else if (interpolation != INTERP_NEAREST) {
                    const float* posts = &(*field.getFloatArray())[size_t(y.cell * fieldCols + x.cell)];
                    const float ll = posts[0], lr = posts[1], ul = posts[fieldCols], ur = posts[fieldCols + 1];
                    if (hasHeight(ll) && hasHeight(lr) && hasHeight(ul) && hasHeight(ur))
                        h = HeightFieldUtils::interpolateCell(ll, lr, ul, ur, x.fraction, y.fraction, interpolation);
                }
                if (!hasHeight(h))
                    h = HeightFieldUtils::getHeightAtPixel(&field, x.post, y.post, interpolation);
            } else if (!HeightFieldUtils::getHeightAtNormalizedLocation(_neighbors, x.unit, y.unit, h, interpolation)) {
                h = NO_DATA_VALUE;
            }
            const size_t k = size_t(j + border) * size_t(wide) + size_t(i + border);
            height[k] = h;
            if (h != NO_DATA_VALUE)
                world[k] = grid.position(i, j, h);
        }
    }

    out_heights.resize(size_t(cols * rows));
    out_normals.resize(size_t(cols * rows));
    const size_t west = size_t(kx), south = size_t(ky) * size_t(wide);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            const size_t k = size_t(j + border) * size_t(wide) + size_t(i + border);
            // A sample with no height takes the point's own.
            const float h = height[k];
            auto sample = [&](size_t s, int si, int sj) {
                return height[s] != NO_DATA_VALUE ? world[s] : grid.position(si, sj, h);
            };
            const osg::Vec3d w = sample(k - west, i - kx, j), e = sample(k + west, i + kx, j);
            const osg::Vec3d s = sample(k - south, i, j - ky), n = sample(k + south, i, j + ky);
            osg::Vec3d normal = (e - w) ^ (n - s);
            const double length = normal.length();
            if (length > 0.0)
                normal /= length;
            out_normals[size_t(j * cols + i)] = osg::Vec3(normal);
            out_heights[size_t(j * cols + i)] = h;
        }
    return true;
}

TileModel::TileModel(int revision, const MapInfo& mapInfo) : _mapInfo(mapInfo), _revision(revision) {}

TileModel::~TileModel()
{
    osg::ref_ptr<TileModel> parent;
    if (!_parentShares.empty() && _parentModel.lock(parent)) {
        std::lock_guard<std::mutex> lock(parent->_shareMutex);
        for (int uid : _parentShares) {
            unsigned& sharers = parent->_shares[uid].sharers;
            sharers -= std::min(sharers, 1u);
        }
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
    auto it = _colorData.find(layerUID);
    if (it == _colorData.end())
        return _givenBack ? GIVEN_BACK : NO_SUCH_LAYER;
    TextureShare& share = _shares[layerUID];
    if (share.givenBack)
        return GIVEN_BACK;
    out = it->second;
    ++share.sharers;
    child._parentShares.push_back(layerUID);
    return SHARED;
}

void TileModel::releaseGLObjects(osg::State* state) const
{
    std::lock_guard<std::mutex> lock(_shareMutex);
    _givenBack = true;
    for (const auto& [uid, color] : _colorData) {
        TextureShare& share = _shares[uid];
        if (share.sharers > 0)
            continue;
        share.givenBack = true;
        if (osg::Texture* texture = color.getTexture())
            texture->releaseGLObjects(state);
    }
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

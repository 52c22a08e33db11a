#include "globe_drivers/engine_mp/TileModel.h"

#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/Notify>

#include <osg/Texture2D>
#include <osg/Texture2DArray>

#include <cstring>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// One image per slice of a 3D image, for a texture array.
std::vector<osg::ref_ptr<osg::Image>> slicesOf(const osg::Image& image)
{
    std::vector<osg::ref_ptr<osg::Image>> out;
    const unsigned sliceBytes = image.getImageSizeInBytes();
    for (int r = 0; r < image.r(); ++r) {
        osg::ref_ptr<osg::Image> slice = new osg::Image;
        slice->allocateImage(image.s(), image.t(), 1, image.getPixelFormat(), image.getDataType(), image.getPacking());
        slice->setInternalTextureFormat(image.getInternalTextureFormat());
        std::memcpy(slice->data(), image.data(0, 0, r), sliceBytes);
        out.push_back(slice);
    }
    return out;
}

}  // namespace

TileModel::ColorData::ColorData(ImageLayer* layer, unsigned order, osg::Image* image, osgTerrain::Locator* locator,
                                const TileKey& tileKey, bool fallbackData)
    : _layer(layer), _locator(locator), _tileKey(tileKey), _fallbackData(fallbackData), _order(order)
{
    if (!image)
        return;
    if (image->r() <= 1) {
        _texture = new osg::Texture2D(image);
    } else {
        osg::ref_ptr<osg::Texture2DArray> array = new osg::Texture2DArray;
        const auto slices = slicesOf(*image);
        array->setTextureDepth(int(slices.size()));
        for (size_t i = 0; i < slices.size(); ++i)
            array->setImage(unsigned(i), slices[i].get());
        _texture = array;
    }
    _texture->setUnRefImageDataAfterApply(true);
    _texture->setMaxAnisotropy(16.0f);
    _texture->setResizeNonPowerOfTwoHint(false);
    _texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    _texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
    _texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    _texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);

    const bool powerOfTwo = isPowerOfTwo(image->s()) && isPowerOfTwo(image->t());
    if (!powerOfTwo || (!image->isMipmap() && image->isCompressed())) {
        OE_DEBUG << "Disabling mipmapping for non power of two tile size(" << image->s() << ", " << image->t()
                 << ")" << std::endl;
        _texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    }
}

TileModel::ElevationData::ElevationData(osg::HeightField* hf, osgTerrain::Locator* locator, bool fallbackData)
    : _hf(hf), _locator(locator), _fallbackData(fallbackData)
{
    _neighbors[4] = hf;
}

bool TileModel::ElevationData::sampleHeight(const osg::Vec3d& ndc, const osgTerrain::Locator* pointLocator,
                                            float& out_height, int interpolation) const
{
    if (!_locator.valid() || !pointLocator || !_hf.valid())
        return false;
    osg::Vec3d local;
    if (!osgTerrain::Locator::convertLocalCoordBetween(*pointLocator, ndc, *_locator, local))
        return false;
    return sampleHeightField(*_hf, local.x(), local.y(), interpolation, out_height);
}

bool TileModel::ElevationData::neighborhoodHeight(double u, double v, int interpolation, float& out) const
{
    const int x = u < 0.0 ? -1 : (u > 1.0 ? 1 : 0);
    const int y = v < 0.0 ? 1 : (v > 1.0 ? -1 : 0);  // rows of keys count from the north
    const osg::HeightField* hf = _neighbors[3 * (y + 1) + (x + 1)].get();
    if (!hf)
        return false;
    return sampleHeightField(*hf, u - x, v + y, interpolation, out);
}

bool TileModel::ElevationData::sampleNormal(const osg::Vec3d& ndc, const osgTerrain::Locator* pointLocator,
                                            osg::Vec3& out_normal, int interpolation) const
{
    if (!_locator.valid() || !pointLocator || !_hf.valid() || _hf->getNumColumns() < 2 || _hf->getNumRows() < 2) {
        out_normal.set(0.0f, 0.0f, 1.0f);
        return false;
    }
    osg::Vec3d local;
    osgTerrain::Locator::convertLocalCoordBetween(*pointLocator, ndc, *_locator, local);
    const double u = local.x(), v = local.y();
    float h = 0.0f;
    sampleHeightField(*_hf, u, v, interpolation, h);
    const double du = 1.0 / (_hf->getNumColumns() - 1), dv = 1.0 / (_hf->getNumRows() - 1);

    auto world = [&](double su, double sv) {
        float sh = h;
        if (!neighborhoodHeight(su, sv, interpolation, sh))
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

TileModel::TileModel(int revision) : _revision(revision) {}

TileModel::~TileModel() = default;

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

void TileModel::releaseGLObjects(osg::State* state, const std::map<const osg::Texture*, int>* ownRefs) const
{
    for (const auto& [uid, color] : _colorData) {
        const osg::Texture* texture = color.getTexture();
        if (!texture)
            continue;
        int holders = 1;  // this model
        if (ownRefs) {
            auto it = ownRefs->find(texture);
            if (it != ownRefs->end())
                holders += it->second;
        }
        // A texture still held elsewhere (a child tile's parent texture) keeps its GL object.
        if (texture->referenceCount() <= holders)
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

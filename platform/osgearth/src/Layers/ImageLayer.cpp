/*
 * Produces GeoImage tiles for an ImageLayer from its TileSource, in the layer's own profile or a
 * different one. createImageFromTileSource reads and checks one tile; createImage serves a key
 * directly, falls back to a cropped ancestor, or, for a foreign profile, asks
 * createImageInNativeProfile for native data and reprojects it pixel by pixel.
 * createImageInNativeProfile walks from the equivalent level toward level 0 and mosaics what it
 * finds. The two entry points call each other only across the profile test, one in each branch, so
 * neither loops back into itself.
 */
#include <osgEarth/ImageLayer>

#include <osgEarth/ImageUtils>
#include <osgEarth/Notify>
#include <osgEarth/Progress>
#include <osgEarth/TileData>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace osgEarth {

namespace {

// Names must match exactly, case included; any other text keeps the fallback.
osg::Texture::FilterMode filterFrom(const std::string& text, osg::Texture::FilterMode fallback)
{
    static const std::map<std::string, osg::Texture::FilterMode> names = {
        {"LINEAR", osg::Texture::LINEAR},
        {"LINEAR_MIPMAP_LINEAR", osg::Texture::LINEAR_MIPMAP_LINEAR},
        {"LINEAR_MIPMAP_NEAREST", osg::Texture::LINEAR_MIPMAP_NEAREST},
        {"NEAREST", osg::Texture::NEAREST},
        {"NEAREST_MIPMAP_LINEAR", osg::Texture::NEAREST_MIPMAP_LINEAR},
        {"NEAREST_MIPMAP_NEAREST", osg::Texture::NEAREST_MIPMAP_NEAREST}};
    auto it = names.find(text);
    return it == names.end() ? fallback : it->second;
}

bool sameLayout(const osg::Image* a, const osg::Image* b)
{
    // The mosaic copies rows sized from its first image, so only 2D images of identical size,
    // format, type and packing can be placed in it.
    return a->s() == b->s() && a->t() == b->t() && a->r() == 1 && b->r() == 1
        && a->getPixelFormat() == b->getPixelFormat() && a->getDataType() == b->getDataType()
        && a->getPacking() == b->getPacking();
}

// The part of an image over a sub-extent, at the same pixel size (nearest pixels).
osg::Image* cropImage(const osg::Image* image, const GeoExtent& imageExtent, const GeoExtent& window)
{
    if (!image || !image->data() || image->r() != 1 || imageExtent.width() <= 0.0 || imageExtent.height() <= 0.0)
        return nullptr;
    // Window edges in source pixel units: a window over the east half of a 256-wide image gives
    // s0=128 and s1=256.
    const double s0 = (window.xMin() - imageExtent.xMin()) / imageExtent.width() * image->s();
    const double s1 = (window.xMax() - imageExtent.xMin()) / imageExtent.width() * image->s();
    const double t0 = (window.yMin() - imageExtent.yMin()) / imageExtent.height() * image->t();
    const double t1 = (window.yMax() - imageExtent.yMin()) / imageExtent.height() * image->t();
    // The crop keeps the source's pixel count, so a smaller window is enlarged by repeating
    // pixels.
    const int width = std::max(1, image->s()), height = std::max(1, image->t());
    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->allocateImage(width, height, 1, image->getPixelFormat(), image->getDataType(), image->getPacking());
    out->setInternalTextureFormat(image->getInternalTextureFormat());
    // Formats smaller than one byte per pixel give 0 and are refused.
    const unsigned pixelBytes = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) / 8;
    if (!out->data() || pixelBytes == 0)
        return nullptr;
    for (int t = 0; t < height; ++t) {
        const int st = osg::clampBetween(int(t0 + (t + 0.5) / height * (t1 - t0)), 0, image->t() - 1);
        for (int s = 0; s < width; ++s) {
            // Output pixel centres are mapped into the window: in the east-half example output s=0
            // reads 128+0.5/256*128=128.25, column 128. Clamping repeats edge pixels for a window
            // beyond the image.
            const int ss = osg::clampBetween(int(s0 + (s + 0.5) / width * (s1 - s0)), 0, image->s() - 1);
            std::memcpy(out->data(s, t), image->data(ss, st), pixelBytes);
        }
    }
    return out.release();
}

}  // namespace

ImageLayer::ImageLayer(const ImageLayerOptions& options, TileSource* tileSource)
    : TerrainLayer(options.name().value(), options.getConfig(),
                   options.driver().isSet() ? &options.driver().value() : nullptr, tileSource),
      _options(options)
{
    const Config conf = options.getConfig();
    _shared = conf.value("shared", false);
    // A filter name that is not recognised leaves the member's existing value in place.
    _minFilter = filterFrom(conf.value("min_filter"), _minFilter);
    _magFilter = filterFrom(conf.value("mag_filter"), _magFilter);
}

void ImageLayer::addColorFilter(ColorFilter* filter)
{
    if (filter)
        _colorFilters.emplace_back(filter);
}

GeoImage ImageLayer::createImageFromTileSource(const TileKey& key, ProgressCallback* progress)
{
    TileSource* source = getTileSource();
    if (!source || !isKeyValid(key) || (progress && progress->isCanceled()))
        return GeoImage();
    osg::ref_ptr<osg::Image> image = source->createImage(key, progress);
    if (!image)
        return GeoImage();
    // Whatever the source, nothing below copies or uploads an image it has not checked.
    std::string why;
    if (!TileData::checkImage(image.get(), why)) {
        OE_WARN << "[ImageLayer] \"" << getName() << "\": refused tile " << key.str() << ": " << why << std::endl;
        return GeoImage();
    }
    if (ImageUtils::hasAlphaChannel(image.get()))
        _imagesHaveAlpha = true;
    return GeoImage(image.get(), key.getExtent());
}

GeoImage ImageLayer::createImage(const TileKey& key, ProgressCallback* progress, bool forceFallback)
{
    const Profile* profile = getProfile();
    if (!getEnabled() || !profile || !key.valid())
        return GeoImage();

    if (!profile->isEquivalentTo(key.getProfile())) {
        // Resample the native image into the key's extent, pixel by pixel (nearest).
        bool fallback = false;
        GeoImage native = createImageInNativeProfile(key, progress, forceFallback, fallback);
        // Only 2D native images are reprojected.
        if (!native.valid() || native.getImage()->r() != 1)
            return GeoImage();
        const osg::Image* src = native.getImage();
        const GeoExtent& se = native.getExtent();
        const GeoExtent ke = key.getExtent();
        // The output is square, at the native image's larger side.
        const int size = std::max(src->s(), src->t());
        osg::ref_ptr<osg::Image> out = new osg::Image;
        out->allocateImage(size, size, 1, src->getPixelFormat(), src->getDataType(), src->getPacking());
        out->setInternalTextureFormat(src->getInternalTextureFormat());
        const unsigned pixelBytes = osg::Image::computePixelSizeInBits(src->getPixelFormat(), src->getDataType()) / 8;
        if (!out->data() || pixelBytes == 0)
            return GeoImage();
        // Zeroing leaves every pixel the native image does not cover as zero bytes.
        std::memset(out->data(), 0, out->getTotalSizeInBytes());
        for (int t = 0; t < size; ++t) {
            for (int s = 0; s < size; ++s) {
                // Each output pixel centre is moved into the native system and read nearest: on a
                // 256-pixel output, pixel 0 sits at 0.5/256 of the key's width.
                const GeoPoint p(ke.getSRS(), ke.xMin() + (s + 0.5) / size * ke.width(),
                                 ke.yMin() + (t + 0.5) / size * ke.height());
                const GeoPoint q = p.transform(se.getSRS());
                // Points that fail to transform or fall outside the native extent stay zero.
                if (!q.isValid() || !se.contains(q.x(), q.y()))
                    continue;
                const int ss = osg::clampBetween(int((q.x() - se.xMin()) / se.width() * src->s()), 0, src->s() - 1);
                const int st = osg::clampBetween(int((q.y() - se.yMin()) / se.height() * src->t()), 0, src->t() - 1);
                std::memcpy(out->data(s, t), src->data(ss, st), pixelBytes);
            }
        }
        return GeoImage(out.get(), ke);
    }

    GeoImage result = createImageFromTileSource(key, progress);
    // Ancestors are tried only when asked for and only when the key itself has no tile.
    if (result.valid() || !forceFallback)
        return result;

    // The nearest ancestor's image, cut down to the key.
    for (TileKey parent = key.createParentKey(); parent.valid(); parent = parent.createParentKey()) {
        if (progress && progress->isCanceled())
            break;
        GeoImage ancestor = createImageFromTileSource(parent, progress);
        if (!ancestor.valid())
            continue;
        osg::ref_ptr<osg::Image> cropped = cropImage(ancestor.getImage(), ancestor.getExtent(), key.getExtent());
        // The first ancestor with a tile ends the search even if cropping it fails.
        return cropped ? GeoImage(cropped.get(), key.getExtent()) : GeoImage();
    }
    return GeoImage();
}

GeoImage ImageLayer::createImageInNativeProfile(const TileKey& key, ProgressCallback* progress, bool forceFallback,
                                                bool& out_isFallback)
{
    out_isFallback = false;
    const Profile* profile = getProfile();
    if (!getEnabled() || !profile || !key.valid())
        return GeoImage();
    if (profile->isEquivalentTo(key.getProfile()))
        return createImage(key, progress, forceFallback);

    // Starts at the level matching the key's resolution and steps coarser until some intersecting
    // tile exists.
    for (int lod = static_cast<int>(profile->getEquivalentLOD(key.getProfile(), key.getLOD())); lod >= 0; --lod) {
        std::vector<TileKey> keys;
        profile->getIntersectingTiles(key.getExtent(), static_cast<unsigned>(lod), keys, 16);
        std::vector<GeoImage> images;
        for (const TileKey& k : keys) {
            GeoImage image = createImageFromTileSource(k, progress);
            if (image.valid()) images.push_back(image);
        }
        if (!images.empty()) {
            // A lone key's image is returned with its own extent, which may be larger than the
            // key's.
            if (keys.size() == 1)
                return images.front();
            // One mosaic of the tiles over the keys' box; missing tiles stay clear.
            unsigned x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
            // The tile-index box sets only how many tiles wide and high the mosaic is; x0 and y0
            // start at the largest unsigned so the first key replaces them.
            for (const TileKey& k : keys) {
                x0 = std::min(x0, k.getTileX());
                x1 = std::max(x1, k.getTileX());
                y0 = std::min(y0, k.getTileY());
                y1 = std::max(y1, k.getTileY());
            }
            const osg::Image* first = images.front().getImage();
            const int w = first->s(), h = first->t();
            const int cols = int(x1 - x0 + 1), rows = int(y1 - y0 + 1);
            osg::ref_ptr<osg::Image> mosaic = new osg::Image;
            mosaic->allocateImage(w * cols, h * rows, 1, first->getPixelFormat(), first->getDataType(),
                                  first->getPacking());
            mosaic->setInternalTextureFormat(first->getInternalTextureFormat());
            if (!mosaic->data())
                return GeoImage();
            std::memset(mosaic->data(), 0, mosaic->getTotalSizeInBytes());
            // Every row copy uses the first image's row length, which sameLayout guarantees for
            // each image placed.
            const unsigned rowBytes = first->getRowSizeInBytes();
            // The union of the keys' extents becomes the mosaic's extent.
            double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
            for (const TileKey& k : keys) {
                const GeoExtent e = k.getExtent();
                xmin = std::min(xmin, e.xMin());
                ymin = std::min(ymin, e.yMin());
                xmax = std::max(xmax, e.xMax());
                ymax = std::max(ymax, e.yMax());
            }
            for (const GeoImage& gi : images) {
                const osg::Image* img = gi.getImage();
                if (!sameLayout(img, first))
                    continue;
                // Placement comes from extents, not tile indices: a tile whose xMin lies two tile
                // widths past xmin goes in column 2, and row 0 is the tile at ymin.
                const int col = int(std::lround((gi.getExtent().xMin() - xmin) / gi.getExtent().width()));
                const int row = int(std::lround((gi.getExtent().yMin() - ymin) / gi.getExtent().height()));
                for (int t = 0; t < h; ++t)
                    std::memcpy(mosaic->data(col * w, row * h + t), img->data(0, t), rowBytes);
            }
            return GeoImage(mosaic.get(), GeoExtent(profile->getSRS(), xmin, ymin, xmax, ymax));
        }
        if (progress && progress->isCanceled())
            break;
        // This level had no tile, so anything found at a later level is coarser than asked for.
        out_isFallback = true;
    }
    // No level had a tile: no image and no fallback.
    out_isFallback = false;
    return GeoImage();
}

}  // namespace osgEarth

/*
 * Serves osgEarth image and heightfield tiles computed from the Settings' colour and height
 * functions, sampled over each TileKey's extent. The constructor sets the profile from the
 * settings' profile name, and initialize reports an error when that name gave no profile.
 * createImage and createHeightField each count a request before checking hasData, so the counters
 * include refused tiles. Both return null when the matching function is unset or the key's level
 * lies outside minDataLevel..maxDataLevel. The static helpers build ready-made functions to put in
 * Settings.
 */
#include "support/ProceduralTileSource.h"

#include <osgEarth/Profile>

#include <cmath>

using namespace osgEarth;

ProceduralTileSource::ProceduralTileSource(const Settings& settings) : _settings(settings)
{
    setProfile(Profile::create(settings.profile));
}

Status ProceduralTileSource::initialize(const osgDB::Options*)
{
    ++_initializeCalls;
    return getProfile() ? Status::OK() : Status::Error("unknown profile " + _settings.profile);
}

bool ProceduralTileSource::hasData(const TileKey& key) const
{
    // Both bounds are inclusive: with the defaults 0 and 30, a level-30 key has data and a
    // level-31 key does not.
    return key.valid() && key.getLOD() >= _settings.minDataLevel && key.getLOD() <= _settings.maxDataLevel;
}

osg::Image* ProceduralTileSource::createImage(const TileKey& key, ProgressCallback*)
{
    ++_imageRequests;
    if (!_settings.color || !hasData(key))
        return nullptr;
    const GeoExtent e = key.getExtent();
    const int size = static_cast<int>(_settings.imageSize);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    image->setInternalTextureFormat(GL_RGBA8);
    // Row 0 is the south edge, each pixel coloured at its centre.
    for (int t = 0; t < size; ++t)
        for (int s = 0; s < size; ++s) {
            // Samples at pixel centres rather than edges: with imageSize 16 over an extent 90
            // units wide, pixel s=0 samples xMin + 0.5/16*90 = xMin + 2.8125.
            const osg::Vec4ub c = _settings.color(e.xMin() + (s + 0.5) / size * e.width(),
                                                  e.yMin() + (t + 0.5) / size * e.height());
            unsigned char* p = image->data(s, t);
            p[0] = c.r();
            p[1] = c.g();
            p[2] = c.b();
            p[3] = c.a();
        }
    // release hands out the image without deleting it, and the caller's ref_ptr takes ownership.
    return image.release();
}

osg::HeightField* ProceduralTileSource::createHeightField(const TileKey& key, ProgressCallback*)
{
    ++_heightRequests;
    if (!_settings.height || !hasData(key))
        return nullptr;
    const GeoExtent e = key.getExtent();
    const unsigned n = _settings.posts;
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(n, n);
    hf->setOrigin(osg::Vec3(float(e.xMin()), float(e.yMin()), 0.0f));
    // With fewer than two posts no interval is set, and a single post samples the south-west
    // corner.
    if (n > 1) {
        hf->setXInterval(float(e.width() / (n - 1)));
        hf->setYInterval(float(e.height() / (n - 1)));
    }
    // Edge posts sit on the tile's edges; row 0 is the south edge.
    for (unsigned r = 0; r < n; ++r)
        for (unsigned c = 0; c < n; ++c) {
            // c/(n-1) puts post 0 on xMin and post n-1 on xMax: with 17 posts over 10 units, post
            // 4 lies at xMin + 2.5.
            const double x = n > 1 ? e.xMin() + e.width() * c / (n - 1) : e.xMin();
            const double y = n > 1 ? e.yMin() + e.height() * r / (n - 1) : e.yMin();
            hf->setHeight(c, r, _settings.height(x, y));
        }
    return hf.release();
}

ProceduralTileSource::ColorFunction ProceduralTileSource::solidColor(const osg::Vec4ub& color)
{
    return [color](double, double) { return color; };
}

ProceduralTileSource::HeightFunction ProceduralTileSource::flatHeight(float height)
{
    return [height](double, double) { return height; };
}

ProceduralTileSource::HeightFunction ProceduralTileSource::slopedHeight(float base, float slope)
{
    // Only x is used, so the height is the same all along each north-south line.
    return [base, slope](double x, double) { return base + slope * float(x); };
}

ProceduralTileSource::HeightFunction ProceduralTileSource::noisyHeight(float amplitude)
{
    return [amplitude](double x, double y) {
        return amplitude * float(std::sin(x * 0.37 + 1.3) * std::cos(y * 0.53 - 0.4) + 0.25 * std::sin(x * 1.7 + y * 2.3));
    };
}

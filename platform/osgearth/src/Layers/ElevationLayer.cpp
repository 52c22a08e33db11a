#include <osgEarth/ElevationLayer>

#include <osgEarth/HeightFieldUtils>
#include <osgEarth/Notify>
#include <osgEarth/OptionRange>
#include <osgEarth/Progress>
#include <osgEarth/TileData>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace osgEarth {

namespace {

// Gives a source's heightfield the key's extent: origin at its south-west post, spacing in the
// extent's units.
void placeOnExtent(osg::HeightField* hf, const GeoExtent& extent)
{
    hf->setOrigin(osg::Vec3(float(extent.xMin()), float(extent.yMin()), 0.0f));
    hf->setXInterval(float(extent.width() / (hf->getNumColumns() - 1)));
    hf->setYInterval(float(extent.height() / (hf->getNumRows() - 1)));
}

bool hasData(float h)
{
    return h != NO_DATA_VALUE && std::isfinite(h);
}

// The height of a heightfield over an extent at a point of the extent's own system;
// NO_DATA_VALUE outside.
float sampleAt(const GeoHeightField& ghf, double x, double y, ElevationInterpolation interpolation)
{
    const GeoExtent& e = ghf.getExtent();
    if (e.width() <= 0.0 || e.height() <= 0.0)
        return NO_DATA_VALUE;
    // Points on a shared edge may land a rounding error outside after a transform.
    const double u = (x - e.xMin()) / e.width(), v = (y - e.yMin()) / e.height();
    const double tolerance = 1e-9;
    if (u < -tolerance || u > 1.0 + tolerance || v < -tolerance || v > 1.0 + tolerance)
        return NO_DATA_VALUE;
    return HeightFieldUtils::getHeightAtNormalizedLocation(ghf.getHeightField(), osg::clampBetween(u, 0.0, 1.0),
                                                           osg::clampBetween(v, 0.0, 1.0), interpolation);
}

// The same at a point of any system.
float sampleAt(const GeoHeightField& ghf, const GeoPoint& point, ElevationInterpolation interpolation)
{
    const SpatialReference* srs = ghf.getExtent().getSRS();
    if (point.getSRS() == srs || (srs && srs->isEquivalentTo(point.getSRS())))
        return sampleAt(ghf, point.x(), point.y(), interpolation);
    const GeoPoint p = point.transform(srs);
    return p.isValid() ? sampleAt(ghf, p.x(), p.y(), interpolation) : NO_DATA_VALUE;
}

}  // namespace

void ElevationLayerOptions::fromConfig(const Config& conf)
{
    getIfSetInRange(conf, "nodata_value", _noDataValue, -std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max());
}

ElevationLayer::ElevationLayer(const ElevationLayerOptions& options, TileSource* tileSource)
    : TerrainLayer(options.name().value(), options.getConfig(),
                   options.driver().isSet() ? &options.driver().value() : nullptr, tileSource),
      _options(options)
{
}

GeoHeightField ElevationLayer::createHeightField(const TileKey& key, ProgressCallback* progress)
{
    const Profile* profile = getProfile();
    TileSource* source = getTileSource();
    if (!getEnabled() || !getVisible() || !profile || !source || !key.valid())
        return GeoHeightField();
    if (progress && progress->isCanceled())
        return GeoHeightField();

    if (profile->isEquivalentTo(key.getProfile())) {
        if (!isKeyValid(key))
            return GeoHeightField();
        osg::ref_ptr<osg::HeightField> read = source->createHeightField(key, progress);
        if (!read)
            return GeoHeightField();
        std::string why;
        if (!TileData::checkHeightField(read.get(), why)) {
            OE_WARN << "[ElevationLayer] \"" << getName() << "\": refused tile " << key.str() << ": " << why
                    << std::endl;
            return GeoHeightField();
        }
        // A heightfield someone else holds too (a source's cache) is placed on a copy; one made
        // for this call alone is placed as it is.
        osg::ref_ptr<osg::HeightField> hf =
            read->referenceCount() > 1 ? new osg::HeightField(*read, osg::CopyOp::DEEP_COPY_ALL) : read.get();
        // Every tile passes here, whichever source made it: the posts that hold no height are
        // marked so, and nothing after (composition, normals, bounds, culling) sees them. A tile
        // with no height at all is no tile, and an ancestor's stands in.
        const float* noData = _options.noDataValue().isSet() ? &_options.noDataValue().value() : nullptr;
        if (TileData::markNoData(hf.get(), noData) == 0)
            return GeoHeightField();
        const GeoExtent extent = key.getExtent();
        placeOnExtent(hf.get(), extent);
        return GeoHeightField(hf.get(), extent);
    }

    // Sample the layer's own tiles at the equivalent level over the key's posts.
    const unsigned lod = profile->getEquivalentLOD(key.getProfile(), key.getLOD());
    std::vector<TileKey> keys;
    profile->getIntersectingTiles(key.getExtent(), lod, keys, 16);
    std::vector<GeoHeightField> tiles;
    for (const TileKey& k : keys) {
        GeoHeightField tile = createHeightField(k, progress);
        if (tile.valid()) tiles.push_back(tile);
    }
    if (tiles.empty())
        return GeoHeightField();

    const GeoExtent extent = key.getExtent();
    const unsigned cols = tiles.front().getHeightField()->getNumColumns();
    const unsigned rows = tiles.front().getHeightField()->getNumRows();
    osg::ref_ptr<osg::HeightField> out = HeightFieldUtils::createReferenceHeightField(extent, cols, rows);
    bool any = false;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            const GeoPoint p(extent.getSRS(), extent.xMin() + extent.width() * c / (cols - 1),
                             extent.yMin() + extent.height() * r / (rows - 1));
            float h = NO_DATA_VALUE;
            for (const GeoHeightField& tile : tiles) {
                h = sampleAt(tile, p, INTERP_BILINEAR);
                if (hasData(h)) break;
            }
            any = any || hasData(h);
            out->setHeight(c, r, h);
        }
    }
    return any ? GeoHeightField(out.get(), extent) : GeoHeightField();
}

bool ElevationLayerVector::createHeightField(const TileKey& key, bool fallback, bool,
                                             ElevationSamplePolicy samplePolicy,
                                             osg::ref_ptr<osg::HeightField>& out_result, bool* out_isFallback,
                                             ElevationInterpolation interpolation, ProgressCallback* progress) const
{
    if (!key.valid())
        return false;

    // Each layer's data at the key, or at its nearest ancestor that has some.
    struct LayerData
    {
        GeoHeightField hf;
        bool fallback;
    };
    std::vector<LayerData> data;  // top layer first
    for (auto it = rbegin(); it != rend(); ++it) {
        ElevationLayer* layer = it->get();
        if (!layer || !layer->getEnabled() || !layer->getVisible())
            continue;
        bool isFallback = false;
        for (TileKey k = key; k.valid(); k = k.createParentKey()) {
            if (progress && progress->isCanceled())
                return false;
            GeoHeightField hf = layer->createHeightField(k, progress);
            if (hf.valid()) {
                data.push_back({hf, isFallback});
                break;
            }
            if (!fallback)
                break;
            isFallback = true;
        }
    }
    if (data.empty())
        return false;

    // The posts of the finest data at the key itself, else of the first layer's.
    unsigned cols = 0, rows = 0;
    bool allFallback = true;
    for (const LayerData& d : data) {
        if (d.fallback) continue;
        allFallback = false;
        cols = std::max(cols, d.hf.getHeightField()->getNumColumns());
        rows = std::max(rows, d.hf.getHeightField()->getNumRows());
    }
    if (allFallback) {
        cols = data.front().hf.getHeightField()->getNumColumns();
        rows = data.front().hf.getHeightField()->getNumRows();
    }
    cols = std::max(cols, 2u);
    rows = std::max(rows, 2u);

    const GeoExtent extent = key.getExtent();

    // One layer with its own tile at the key: that tile is the answer.
    const auto complete = [](const osg::HeightField* hf) {
        for (float h : *hf->getFloatArray())
            if (!hasData(h)) return false;
        return true;
    };
    if (data.size() == 1 && !data.front().fallback && data.front().hf.getExtent() == extent
        && complete(data.front().hf.getHeightField())) {
        out_result = data.front().hf.getHeightField();
        if (out_isFallback)
            *out_isFallback = false;
        return true;
    }

    // Heights of layers in another system are sampled through their own coordinates.
    std::vector<bool> sameSystem;
    for (const LayerData& d : data)
        sameSystem.push_back(d.hf.getSRS() && d.hf.getSRS()->isEquivalentTo(extent.getSRS()));

    osg::ref_ptr<osg::HeightField> out = HeightFieldUtils::createReferenceHeightField(extent, cols, rows);
    if (!out)
        return false;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            const double x = extent.xMin() + extent.width() * c / (cols - 1);
            const double y = extent.yMin() + extent.height() * r / (rows - 1);
            float result = NO_DATA_VALUE;
            double sum = 0.0;
            int count = 0;
            for (size_t i = 0; i < data.size(); ++i) {
                const LayerData& d = data[i];
                const float h = sameSystem[i] ? sampleAt(d.hf, x, y, interpolation)
                                              : sampleAt(d.hf, GeoPoint(extent.getSRS(), x, y), interpolation);
                if (!hasData(h)) continue;
                if (samplePolicy == SAMPLE_FIRST_VALID) {
                    result = h;
                    break;
                }
                if (samplePolicy == SAMPLE_HIGHEST)
                    result = hasData(result) ? std::max(result, h) : h;
                else if (samplePolicy == SAMPLE_LOWEST)
                    result = hasData(result) ? std::min(result, h) : h;
                sum += h;
                ++count;
            }
            if (samplePolicy == SAMPLE_AVERAGE && count > 0)
                result = float(sum / count);
            // Posts no layer covers sit on the ellipsoid.
            out->setHeight(c, r, hasData(result) ? result : 0.0f);
        }
    }
    out_result = out;
    if (out_isFallback)
        *out_isFallback = allFallback;
    return true;
}

}  // namespace osgEarth

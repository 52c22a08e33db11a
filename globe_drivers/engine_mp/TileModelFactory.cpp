#include "globe_drivers/engine_mp/TileModelFactory.h"

#include <osgEarth/HeightFieldUtils>
#include <osgEarth/ImageLayer>
#include <osgEarth/ImageUtils>
#include <osgEarth/Locators>
#include <osgEarth/TileSource>

#include <tuple>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

bool HFKey::operator<(const HFKey& rhs) const
{
    if (_key != rhs._key)
        return _key < rhs._key;
    return std::tie(_revision, _cumulative, _convertToHAE, _samplePolicy) <
           std::tie(rhs._revision, rhs._cumulative, rhs._convertToHAE, rhs._samplePolicy);
}

HeightFieldCache::HeightFieldCache() : _cache(true, 128) {}

bool HeightFieldCache::fetchHeightField(const MapFrame& frame, const TileKey& key, bool cumulative,
                                        osg::ref_ptr<osg::HeightField>& out_hf, bool* out_isFallback,
                                        bool convertToHAE, ElevationSamplePolicy samplePolicy,
                                        ProgressCallback* progress)
{
    HFKey cacheKey{key, frame.getRevision(), cumulative, convertToHAE, samplePolicy};
    if (progress)
        progress->stats("hfcache_try_count") += 1;

    LRUCache<HFKey, HFValue>::Record rec;
    _cache.get(cacheKey, rec);
    if (rec.valid()) {
        out_hf = rec.value()._hf;
        if (out_isFallback)
            *out_isFallback = rec.value()._isFallback;
        if (progress) {
            progress->stats("hfcache_hit_count") += 1;
            progress->stats("hfcache_hit_rate") = progress->stats("hfcache_hit_count") / progress->stats("hfcache_try_count");
        }
        return true;
    }

    bool fallback = false;
    if (!frame.getHeightField(key, cumulative, out_hf, &fallback, convertToHAE, samplePolicy, progress))
        return false;
    if (frame.getMapInfo().isPlateCarre())
        HeightFieldUtils::scaleHeightFieldToDegrees(out_hf.get());
    if (out_isFallback)
        *out_isFallback = fallback;
    _cache.insert(cacheKey, HFValue{out_hf, fallback});
    return true;
}

void HeightFieldCache::clear() { _cache.clear(); }

TileModelFactory::TileModelFactory(TileNodeRegistry* liveTiles, const MPTerrainEngineOptions& terrainOptions)
    : _liveTiles(liveTiles), _terrainOptions(terrainOptions), _hfCache(new HeightFieldCache)
{
}

void TileModelFactory::buildTileModel(const TileKey& key, const MapFrame& frame, osg::ref_ptr<TileModel>& out_model,
                                      ProgressCallback* progress)
{
    osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), frame.getMapInfo());
    model->setKey(key);
    model->setLocator(GeoLocator::createForKey(key, frame.getMapInfo()));

    unsigned order = 0;
    for (const auto& layer : frame.imageLayers()) {
        if (!layer->getEnabled())
            continue;
        if (buildColorData(key, frame, layer.get(), order, model.get(), progress))
            ++order;
    }

    buildElevationData(key, frame, model.get(), progress);

    if (model->colorData().empty() && !model->elevationData().getHeightField())
        return;

    if (!model->elevationData().getHeightField()) {
        osg::ref_ptr<osg::HeightField> hf = HeightFieldUtils::createReferenceHeightField(key.getExtent(), 15, 15);
        model->elevationData() =
            TileModel::ElevationData(hf.get(), GeoLocator::createForKey(key, frame.getMapInfo()), true);
    }

    if (_liveTiles.valid()) {
        osg::ref_ptr<TileNode> parentTile;
        const TileKey parentKey = key.createParentKey();
        if (parentKey.valid() && _liveTiles->get(parentKey, parentTile))
            model->parentModel() = parentTile->getTileModel();
    }
    out_model = model;
}

bool TileModelFactory::buildColorData(const TileKey& key, const MapFrame& frame, ImageLayer* layer, unsigned order,
                                      TileModel* model, ProgressCallback* progress)
{
    const MapInfo& mapInfo = frame.getMapInfo();
    const Profile* layerProfile = layer->getProfile();
    const bool fastPath = _terrainOptions.enableMercatorFastPath().value() && mapInfo.isGeocentric() && layerProfile &&
                          layerProfile->getSRS() && layerProfile->getSRS()->isSphericalMercator();

    // Tile sources here declare no data extents: every extent may have data, and a source
    // without data answers with no image.
    GeoImage geoImage;
    bool fallback = false;
    // The layer's level range decides which keys it serves; keys of the map's profile reach a
    // layer of another profile through the layer's own resampling.
    auto accepts = [layer](const TileKey& k) {
        return k.valid() && layer->getEnabled() && k.getLOD() >= layer->getMinLevel() && k.getLOD() <= layer->getMaxLevel();
    };
    // Finer than the layer's deepest level, the tile shows that level's imagery stretched over it.
    TileKey fetchKey = key;
    while (fetchKey.valid() && fetchKey.getLOD() > layer->getMaxLevel()) {
        fetchKey = fetchKey.createParentKey();
        fallback = true;
    }
    for (; accepts(fetchKey); fetchKey = fetchKey.createParentKey()) {
        if (fastPath) {
            bool nativeFallback = false;
            geoImage = layer->createImageInNativeProfile(fetchKey, progress, false, nativeFallback);
            if (geoImage.valid() && nativeFallback)
                fallback = true;
        } else {
            geoImage = layer->createImage(fetchKey, progress, false);
        }
        if (geoImage.valid())
            break;
        fallback = true;
    }
    if (!geoImage.valid())
        return false;

    osg::ref_ptr<GeoLocator> locator;
    if (fastPath)
        locator = new MercatorLocator(geoImage.getExtent());
    else
        locator = GeoLocator::createForExtent(geoImage.getExtent(), mapInfo);

    // The image may be shared with other tiles (a layer's cache): premultiply a copy.
    osg::ref_ptr<osg::Image> image = geoImage.getImage();
    if (_terrainOptions.premultipliedAlpha().value()) {
        osg::ref_ptr<osg::Image> premultiplied = ImageUtils::convertToPremultipliedAlpha(image.get());
        if (premultiplied.valid())
            image = premultiplied;
    }

    model->colorData()[int(layer->getUID())] =
        TileModel::ColorData(layer, order, image.get(), locator.get(), key, fallback);
    return true;
}

void TileModelFactory::buildElevationData(const TileKey& key, const MapFrame& frame, TileModel* model,
                                          ProgressCallback* progress)
{
    osg::ref_ptr<osg::HeightField> hf;
    bool fallback = false;
    if (!_hfCache->fetchHeightField(frame, key, true, hf, &fallback, true, SAMPLE_FIRST_VALID, progress))
        return;
    // A heightfield needs two posts each way to make a grid.
    if (!hf.valid() || hf->getNumColumns() < 2 || hf->getNumRows() < 2)
        return;
    model->elevationData() =
        TileModel::ElevationData(hf.get(), GeoLocator::createForKey(key, frame.getMapInfo()), fallback);

    if (_terrainOptions.normalizeEdges().value()) {
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y) {
                if (x == 0 && y == 0)
                    continue;
                const TileKey neighborKey = key.createNeighborKey(x, y);
                osg::ref_ptr<osg::HeightField> neighbor;
                if (neighborKey.valid() &&
                    _hfCache->fetchHeightField(frame, neighborKey, true, neighbor, nullptr, true, SAMPLE_FIRST_VALID,
                                               progress))
                    model->elevationData().setNeighbor(x, y, neighbor.get());
            }
        if (key.getLOD() > 0) {
            osg::ref_ptr<osg::HeightField> parent;
            if (_hfCache->fetchHeightField(frame, key.createParentKey(), true, parent, nullptr, true,
                                           SAMPLE_FIRST_VALID, progress))
                model->elevationData().setParent(parent.get());
        }
    }
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

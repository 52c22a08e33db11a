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

    // Without a request of the caller's, one of its own tells whether a layer's read said "not yet".
    osg::ref_ptr<ProgressCallback> ownProgress;
    if (!progress)
        progress = ownProgress = new ProgressCallback;
    const unsigned notYetBefore = progress->notYetCount();
    bool fallback = false;
    if (!frame.getHeightField(key, cumulative, out_hf, &fallback, convertToHAE, samplePolicy, progress))
        return false;
    // A cancelled request may have composed only some of the layers: nothing to keep or use.
    if (progress->isCanceled()) {
        out_hf = nullptr;
        return false;
    }
    if (frame.getMapInfo().isPlateCarre())
        HeightFieldUtils::scaleHeightFieldToDegrees(out_hf.get());
    if (out_isFallback)
        *out_isFallback = fallback;
    // Heights composed while a layer's tile could not be read yet stand in for it (its
    // ancestors' or the other layers'): this build uses them, a later one reads the layer again.
    if (progress->notYetCount() == notYetBefore)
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
    PendingModel pending;
    startTileModel(key, frame, pending, progress);
    finishTileModel(pending, frame, out_model, progress);
}

bool TileModelFactory::buildQuadModels(const TileKey& parentKey, const MapFrame& frame, bool force,
                                       osg::ref_ptr<TileModel> (&out_models)[4], ProgressCallback* progress)
{
    PendingModel pending[4];
    bool ownData = false;
    for (unsigned q = 0; q < 4; ++q) {
        startTileModel(parentKey.createChildKey(q), frame, pending[q], progress);
        ownData = ownData || pending[q].ownImage();
    }
    // Without an image of their own, the children may still have heights of their own: asked
    // of the layers at the children's keys alone, without composing their ancestors' (as the
    // heightfield cache's fetch would for a key where the data has ended).
    for (unsigned q = 0; q < 4 && !ownData && !force; ++q) {
        osg::ref_ptr<osg::HeightField> own;
        bool fallback = false;
        ownData = frame.elevationLayers().createHeightField(parentKey.createChildKey(q), false, true, SAMPLE_FIRST_VALID,
                                                            own, &fallback,
                                                            frame.getMapInfo().getElevationInterpolation(), progress);
    }
    if (!ownData && !force)
        return false;
    for (unsigned q = 0; q < 4; ++q)
        finishTileModel(pending[q], frame, out_models[q], progress);
    return true;
}

bool TileModelFactory::PendingModel::ownImage() const
{
    for (const Image& image : images)
        if (image.image.valid() && !image.fallback)
            return true;
    return false;
}

void TileModelFactory::startTileModel(const TileKey& key, const MapFrame& frame, PendingModel& pending,
                                      ProgressCallback* progress)
{
    pending.model = new TileModel(frame.getRevision(), frame.getMapInfo());
    pending.model->setKey(key);
    pending.model->setLocator(GeoLocator::createForKey(key, frame.getMapInfo()));

    // The layer's level range decides which keys it serves; keys of the map's profile reach a
    // layer of another profile through the layer's own resampling.
    for (const auto& layer : frame.imageLayers()) {
        if (!layer->getEnabled())
            continue;
        PendingModel::Image image;
        image.layer = layer.get();
        if (key.getLOD() >= layer->getMinLevel() && key.getLOD() <= layer->getMaxLevel())
            image.image = fetchImage(key, layer.get(), usesMercatorFastPath(frame, layer.get()), image.fallback, progress);
        pending.images.push_back(image);
    }
}

void TileModelFactory::finishTileModel(PendingModel& pending, const MapFrame& frame,
                                       osg::ref_ptr<TileModel>& out_model, ProgressCallback* progress)
{
    TileModel* model = pending.model.get();
    const TileKey& key = model->getKey();
    buildElevationData(key, frame, model, progress);

    unsigned order = 0;
    for (PendingModel::Image& image : pending.images) {
        ImageLayer* layer = image.layer;
        // Tile sources here declare no data extents: every extent may have data, and a source
        // without data answers with no image. Where the key has none, its ancestors' stands in.
        for (TileKey fetchKey = key.createParentKey(); !image.image.valid() && fetchKey.valid() &&
                                                       layer->getEnabled() && fetchKey.getLOD() >= layer->getMinLevel();
             fetchKey = fetchKey.createParentKey()) {
            // Finer than the layer's deepest level, the tile shows that level's imagery stretched.
            if (fetchKey.getLOD() > layer->getMaxLevel())
                continue;
            image.image = fetchImage(fetchKey, layer, usesMercatorFastPath(frame, layer), image.fallback, progress);
            image.fallback = true;
        }
        if (!image.image.valid())
            continue;
        storeColorData(key, frame, image, order, model);
        ++order;
    }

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

bool TileModelFactory::usesMercatorFastPath(const MapFrame& frame, ImageLayer* layer) const
{
    const Profile* layerProfile = layer->getProfile();
    return _terrainOptions.enableMercatorFastPath().value() && frame.getMapInfo().isGeocentric() && layerProfile &&
           layerProfile->getSRS() && layerProfile->getSRS()->isSphericalMercator();
}

GeoImage TileModelFactory::fetchImage(const TileKey& key, ImageLayer* layer, bool fastPath, bool& fallback,
                                      ProgressCallback* progress) const
{
    if (fastPath) {
        bool nativeFallback = false;
        GeoImage image = layer->createImageInNativeProfile(key, progress, false, nativeFallback);
        fallback = image.valid() && nativeFallback;
        return image;
    }
    fallback = false;
    return layer->createImage(key, progress, false);
}

void TileModelFactory::storeColorData(const TileKey& key, const MapFrame& frame, const PendingModel::Image& image,
                                      unsigned order, TileModel* model) const
{
    osg::ref_ptr<GeoLocator> locator;
    if (usesMercatorFastPath(frame, image.layer))
        locator = new MercatorLocator(image.image.getExtent());
    else
        locator = GeoLocator::createForExtent(image.image.getExtent(), frame.getMapInfo());

    // The image may be shared with other tiles (a layer's cache): premultiply a copy.
    osg::ref_ptr<osg::Image> pixels = image.image.getImage();
    if (_terrainOptions.premultipliedAlpha().value()) {
        osg::ref_ptr<osg::Image> premultiplied = ImageUtils::convertToPremultipliedAlpha(pixels.get());
        if (premultiplied.valid())
            pixels = premultiplied;
    }

    model->colorData()[int(image.layer->getUID())] =
        TileModel::ColorData(image.layer, order, pixels.get(), locator.get(), key, image.fallback);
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

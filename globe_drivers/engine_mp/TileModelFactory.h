#pragma once

#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <osgEarth/Common>
#include <osgEarth/Containers>
#include <osgEarth/GeoData>
#include <osgEarth/ImageLayer>
#include <osgEarth/MapFrame>
#include <osgEarth/Progress>
#include <osgEarth/Revisioning>
#include <osgEarth/TileKey>

#include <osg/Referenced>
#include <osg/Shape>
#include <osg/ref_ptr>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Key of a cached heightfield: the tile, the map revision it was made at, and how it was made.
struct HFKey
{
    TileKey _key;
    int _revision = 0;
    bool _cumulative = true;
    bool _convertToHAE = true;
    ElevationSamplePolicy _samplePolicy = SAMPLE_FIRST_VALID;

    bool operator<(const HFKey& rhs) const;
};

struct HFValue
{
    osg::ref_ptr<osg::HeightField> _hf;
    bool _isFallback = false;
};

// Heightfields shared between a tile, its neighbours and its children, most recent first.
class HeightFieldCache : public osg::Referenced, public Revisioned
{
public:
    HeightFieldCache();

    bool fetchHeightField(const MapFrame& frame, const TileKey& key, bool cumulative,
                          osg::ref_ptr<osg::HeightField>& out_hf, bool* out_isFallback, bool convertToHAE,
                          ElevationSamplePolicy samplePolicy, ProgressCallback* progress);
    void clear();

private:
    LRUCache<HFKey, HFValue> _cache;
};

// Gathers what the map offers for one tile into a TileModel.
class TileModelFactory : public osg::Referenced
{
public:
    TileModelFactory(TileNodeRegistry* liveTiles, const MPTerrainEngineOptions& terrainOptions);

    HeightFieldCache* getHeightFieldCache() const { return _hfCache.get(); }

    // The engine's shared object, kept alive with the factory.
    void setSharedObject(osg::Referenced* object) { _sharedObject = object; }

    // Leaves out_model as it was when the map has nothing for the tile.
    void buildTileModel(const TileKey& key, const MapFrame& frame, osg::ref_ptr<TileModel>& out_model,
                        ProgressCallback* progress);

    // The models of the four children of a parent key (buildTileModel of each), when at least
    // one child has data of its own, not only its ancestors', or `force` asks for them anyway;
    // false otherwise, and then nothing is read beyond the children's own keys (where the data
    // ends, the ancestors' images are not read four times over for a quad that is not made).
    bool buildQuadModels(const TileKey& parentKey, const MapFrame& frame, bool force,
                         osg::ref_ptr<TileModel> (&out_models)[4], ProgressCallback* progress);

private:
    // A tile model with the images of the tile's own key; the layers that gave none there wait
    // for their ancestors' in finishTileModel, which also adds the elevation.
    struct PendingModel {
        struct Image {
            ImageLayer* layer = nullptr;
            GeoImage image;
            bool fallback = false;
        };
        osg::ref_ptr<TileModel> model;
        std::vector<Image> images;  // one per enabled layer, in the frame's order
        bool ownImage() const;
    };
    void startTileModel(const TileKey& key, const MapFrame& frame, PendingModel& pending, ProgressCallback* progress);
    void finishTileModel(PendingModel& pending, const MapFrame& frame, osg::ref_ptr<TileModel>& out_model,
                         ProgressCallback* progress);

    bool usesMercatorFastPath(const MapFrame& frame, ImageLayer* layer) const;
    // The layer's image at one key; invalid when the layer has none there.
    GeoImage fetchImage(const TileKey& key, ImageLayer* layer, bool fastPath, bool& fallback,
                        ProgressCallback* progress) const;
    void storeColorData(const TileKey& key, const MapFrame& frame, const PendingModel::Image& image, unsigned order,
                        TileModel* model) const;
    void buildElevationData(const TileKey& key, const MapFrame& frame, TileModel* model, ProgressCallback* progress);

    osg::ref_ptr<TileNodeRegistry> _liveTiles;
    const MPTerrainEngineOptions& _terrainOptions;
    osg::ref_ptr<HeightFieldCache> _hfCache;
    osg::ref_ptr<osg::Referenced> _sharedObject;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

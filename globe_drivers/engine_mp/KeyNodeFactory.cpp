#include "globe_drivers/engine_mp/KeyNodeFactory.h"

#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TileFileNames.h"
#include "globe_drivers/engine_mp/TileGroup.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include <osgEarth/HeightFieldUtils>
#include <osgEarth/Registry>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

SingleKeyNodeFactory::SingleKeyNodeFactory(const Map* map, TileModelFactory* modelFactory,
                                           TileModelCompiler* compiler, TileNodeRegistry* liveTiles,
                                           TileNodeRegistry* deadTiles, const MPTerrainEngineOptions& options,
                                           unsigned engineUID)
    : _frame(map, Map::TERRAIN_LAYERS), _modelFactory(modelFactory), _compiler(compiler), _liveTiles(liveTiles),
      _deadTiles(deadTiles), _options(options), _engineUID(engineUID)
{
    // "max_lod" travels in the terrain options' configuration. Unset, tiles refine as deep as
    // their names can go.
    unsigned maxLOD = MAX_TILE_LEVEL - 1;
    if (options.getConfig().getIfSet("max_lod", maxLOD))
        maxLOD = std::min(maxLOD, MAX_TILE_LEVEL - 1);
    _maxLOD = maxLOD;
    // Pixel mode switches a tile for its children where it spans its pixel size corner to corner.
    _pixelSwitch = options.tilePixelSize().get() * std::sqrt(2.0f);
}

SingleKeyNodeFactory::~SingleKeyNodeFactory() = default;

osg::Node* SingleKeyNodeFactory::createQuad(const TileKey& parentKey, bool setupChildren, ProgressCallback* progress)
{
    if (progress && progress->isCanceled())
        return nullptr;
    _frame.sync();
    // Without a request of the caller's, one of its own tells whether a layer's read said "not yet".
    osg::ref_ptr<ProgressCallback> ownProgress;
    if (!progress)
        progress = ownProgress = new ProgressCallback;
    const unsigned notYetBefore = progress->notYetCount();

    // Above the least level the children are made whatever data they have. So are those of a
    // standalone quad: it renews four tiles a group already shows, so it is made from what they
    // have now (their ancestors' data included) rather than leave the group nothing to install.
    const bool forced =
        !setupChildren || (_options.minLOD().isSet() && parentKey.getLOD() < _options.minLOD().get());
    osg::ref_ptr<TileModel> models[4];
    if (!_modelFactory->buildQuadModels(parentKey, _frame, forced, models, progress))
        return nullptr;

    bool subdivide = false;
    bool allModels = true;
    for (const auto& model : models) {
        allModels = allModels && model.valid();
        subdivide = subdivide || (model.valid() && model->hasNonFallbackData());
    }
    if (forced)
        subdivide = true;
    // No model, nothing to compile: a missing child leaves the parent unrefined rather than a hole.
    if (!subdivide || !allModels)
        return nullptr;

    // A tile group in either mode: it renews its tiles when the map changes (incremental mode)
    // and when tiles built with a stand-in for a layer may have that layer's own data.
    osg::ref_ptr<TileGroup> quad = new TileGroup(parentKey, _engineUID, _liveTiles.get(), _deadTiles.get());
    for (const auto& model : models) {
        osg::ref_ptr<osg::Node> node = buildTileNode(model.get(), setupChildren);
        if (!node.valid())
            return nullptr;
        quad->addChild(node.get());
    }
    // Shown now all the same (better than a hole), and built again once the sources allow.
    if (progress->notYetCount() != notYetBefore)
        quad->setRenewAt(progress->askAgainAt());
    return quad.release();
}

osg::Node* SingleKeyNodeFactory::buildTileNode(TileModel* model, bool setupChildren)
{
    osg::ref_ptr<TileNode> tile = _compiler->compile(model, _frame);
    if (!tile.valid())
        return nullptr;
    const TileKey& key = model->getKey();
    if (!setupChildren || key.getLOD() >= _maxLOD)
        return tile.release();

    const GeoExtent extent = key.getExtent();
    osg::Vec3d sw, ne;
    GeoPoint(extent.getSRS(), extent.xMin(), extent.yMin(), 0.0, ALTMODE_ABSOLUTE).toWorld(sw);
    GeoPoint(extent.getSRS(), extent.xMax(), extent.yMax(), 0.0, ALTMODE_ABSOLUTE).toWorld(ne);
    const double radius = 0.5 * (ne - sw).length();
    const float minRange = static_cast<float>(radius * _options.minTileRangeFactor().get());

    osg::ref_ptr<TilePagedLOD> plod = new TilePagedLOD(_engineUID, _liveTiles.get(), _deadTiles.get());
    plod->setCenter(tile->getBound().center());
    plod->addChild(tile.get());
    plod->setRangeMode(_options.rangeMode().get());
    plod->setFileName(1, makeTileFileName(key, _engineUID, false));

    if (_options.rangeMode().get() == osg::LOD::PIXEL_SIZE_ON_SCREEN) {
        plod->setRange(0, 0.0f, _pixelSwitch);
        plod->setRange(1, _pixelSwitch, FLT_MAX);
    } else {
        plod->setRange(0, minRange, FLT_MAX);
        plod->setRange(1, 0.0f, minRange);
    }

    plod->setDatabaseOptions(makeTileDatabaseOptions().get());

    if (_frame.getMapInfo().isGeocentric() && _options.clusterCulling().get()) {
        const SpatialReference* srs = key.getProfile()->getSRS();
        if (osg::HeightField* hf = model->elevationData().getHeightField()) {
            if (srs && srs->getEllipsoid())
                plod->setCullCallback(HeightFieldUtils::createClusterCullingCallback(
                    hf, srs->getEllipsoid(), _options.verticalScale().get()));
        }
    }
    return plod.release();
}

osg::ref_ptr<osgDB::Options> makeTileDatabaseOptions()
{
    osg::ref_ptr<osgDB::Options> options = Registry::instance()->cloneOrCreateOptions();
    options->setFileLocationCallback(new FileLocationCallback);
    return options;
}

osgDB::FileLocationCallback::Location FileLocationCallback::fileLocation(const std::string& filename,
                                                                           const osgDB::Options*)
{
    TileFileName name;
    if (!parseTileFileName(filename, name))
        return REMOTE_FILE;
    osg::ref_ptr<MPTerrainEngineNode> engine = MPTerrainEngineNode::findEngine(name.engineUID);
    if (!engine.valid() || !engine->getMap())
        return REMOTE_FILE;
    const TileKey key = tileKeyOf(name, engine->getTileProfile());
    if (!key.valid())
        return REMOTE_FILE;
    MapFrame frame(engine->getMap(), Map::TERRAIN_LAYERS);
    for (unsigned q = 0; q < 4; ++q)
        if (!frame.isCached(key.createChildKey(q)))
            return REMOTE_FILE;
    return LOCAL_FILE;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

#pragma once

#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "globe_drivers/engine_mp/TileModelFactory.h"
#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/Progress>
#include <osgEarth/TileKey>

#include <osg/Node>
#include <osgDB/Callbacks>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

class TileModel;

// Turns a parent key into the scene nodes of its four children.
class KeyNodeFactory : public osg::Referenced
{
public:
    // The four children of the parent key (a new, unreferenced node), or null when the parent
    // is not refined. With setupChildren, each child that may be refined pages its own children.
    virtual osg::Node* createQuad(const TileKey& parentKey, bool setupChildren, ProgressCallback* progress) = 0;

    // The engine's shared object, kept for the factory's life.
    void setSharedObject(osg::Referenced* object) { _shared = object; }

protected:
    ~KeyNodeFactory() override = default;

private:
    osg::ref_ptr<osg::Referenced> _shared;
};

// The factory of one pager thread, with its own map frame and compiler.
class SingleKeyNodeFactory : public KeyNodeFactory
{
public:
    SingleKeyNodeFactory(const Map* map, TileModelFactory* modelFactory, TileModelCompiler* compiler,
                         TileNodeRegistry* liveTiles, TileNodeRegistry* deadTiles,
                         const MPTerrainEngineOptions& options, unsigned engineUID);

    osg::Node* createQuad(const TileKey& parentKey, bool setupChildren, ProgressCallback* progress) override;

    // One tile's node: the compiled tile, wrapped in a paged node when it may be refined.
    osg::Node* buildTileNode(TileModel* model, bool setupChildren);

    // The map revision the factory's frame was last synchronised to.
    Revision getRevision() const { return _frame.getRevision(); }

protected:
    ~SingleKeyNodeFactory() override;

private:
    MapFrame _frame;
    osg::ref_ptr<TileModelFactory> _modelFactory;
    osg::ref_ptr<TileModelCompiler> _compiler;
    osg::ref_ptr<TileNodeRegistry> _liveTiles;
    osg::ref_ptr<TileNodeRegistry> _deadTiles;
    const MPTerrainEngineOptions& _options;
    unsigned _engineUID;
    unsigned _maxLOD;
    float _pixelSwitch;  // this engine's "tile_pixel_size" times the square root of two
};

// Tells the pager whether a tile pseudo-file can be read from the map's caches alone.
class FileLocationCallback : public osgDB::FileLocationCallback
{
public:
    Location fileLocation(const std::string& filename, const osgDB::Options* options) override;
    bool useFileCache() const override { return false; }
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

/*
 * Base node of a terrain engine. It owns a texture compositor and a shared reference object, and
 * preInitialize records the map, the options and a Terrain that wraps this node. The factory loads
 * an engine plugin by driver name, defaulting to mp, and passes it the options.
 */
#include <osgEarth/TerrainEngineNode>

#include "DriverRead.h"


namespace osgEarth {

TerrainEngineNode::TerrainEngineNode()
    : _texCompositor(new TextureCompositor), _sharedObject(new osg::Referenced)
{
}

// A copy gets its own new compositor and shared object instead of the source's.
TerrainEngineNode::TerrainEngineNode(const TerrainEngineNode& rhs, const osg::CopyOp& copyop)
    : osg::Group(rhs, copyop), _texCompositor(new TextureCompositor), _sharedObject(new osg::Referenced)
{
}

TerrainEngineNode::~TerrainEngineNode() = default;

void TerrainEngineNode::preInitialize(const Map* map, const TerrainOptions& options)
{
    _map = map;
    _terrainOptions = options;
    _terrainInterface = new Terrain(this, map ? map->getProfile() : nullptr);
}

void TerrainEngineNode::postInitialize(const Map* map, const TerrainOptions& options)
{
}

TerrainEngineNode* TerrainEngineNodeFactory::create(const TerrainOptions& options)
{
    const std::string driver = options.getDriver().empty() ? std::string("mp") : options.getDriver();
    return detail::readDriverObject<TerrainEngineNode>("osgearth_engine_" + driver, "osgEarth::TerrainOptions",
                                                       &options, "[TerrainEngineNodeFactory] ", "terrain engine");
}

}  // namespace osgEarth

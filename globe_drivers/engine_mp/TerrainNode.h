#pragma once

#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <osg/Camera>
#include <osg/Group>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// A camera draw callback that runs another one (when given) before its own work.
class NestingDrawCallback : public osg::Camera::DrawCallback
{
public:
    explicit NestingDrawCallback(osg::Camera::DrawCallback* next) : _next(next) {}

    void operator()(osg::RenderInfo& renderInfo) const override;

    osg::Camera::DrawCallback* getNestedCallback() const { return _next.get(); }

protected:
    osg::ref_ptr<osg::Camera::DrawCallback> _next;
};

// Gives back the GL objects of the tiles that left the scene, in the drawing thread and context,
// right after the frame is drawn: the nested callback first, then one pass over the registry.
class QuickReleaseGLObjects : public NestingDrawCallback
{
public:
    QuickReleaseGLObjects(TileNodeRegistry* tiles, osg::Camera::DrawCallback* next);

    void operator()(osg::RenderInfo& renderInfo) const override;

    TileNodeRegistry* getTilesToRelease() const { return _tilesToRelease.get(); }

    // Releases every tile's GL objects and empties the tile map.
    struct ReleaseOperation : public TileNodeRegistry::Operation {
        explicit ReleaseOperation(osg::State* state) : _state(state) {}
        void operator()(TileNodeRegistry::TileNodeMap& tiles) override;
        osg::State* _state;
    };

private:
    osg::ref_ptr<TileNodeRegistry> _tilesToRelease;
};

// The engine's top group. With a registry of dead tiles it hooks their quick release into the
// post-draw callback of the camera above it, at the first update traversal that finds one.
// Several engines under one camera each keep their own release pass.
class TerrainNode : public osg::Group
{
public:
    explicit TerrainNode(TileNodeRegistry* deadTiles);

    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "TerrainNode"; }

    void traverse(osg::NodeVisitor& nv) override;

    bool isQuickReleaseInstalled() const { return _quickReleaseInstalled; }

protected:
    ~TerrainNode() override;

private:
    osg::ref_ptr<TileNodeRegistry> _tilesToRelease;
    bool _quickReleaseInstalled = false;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

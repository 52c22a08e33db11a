#pragma once

#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <osg/Camera>
#include <osg/Group>
#include <osg/observer_ptr>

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
    void setNestedCallback(osg::Camera::DrawCallback* next) { _next = next; }

protected:
    osg::ref_ptr<osg::Camera::DrawCallback> _next;
};

// Gives back the GL objects of the tiles that left the scene, in the drawing thread and context,
// right after the frame is drawn: the nested callback first, then one pass over the registry.
// It observes the registry: a pass whose engine is gone does nothing until the next update of a
// terrain under the camera takes it out of the chain.
class QuickReleaseGLObjects : public NestingDrawCallback
{
public:
    QuickReleaseGLObjects(TileNodeRegistry* tiles, osg::Camera::DrawCallback* next);

    void operator()(osg::RenderInfo& renderInfo) const override;

    // Null once the registry is gone.
    TileNodeRegistry* getTilesToRelease() const { return _tilesToRelease.get(); }

    // Releases every tile's GL objects and empties the tile map.
    struct ReleaseOperation : public TileNodeRegistry::Operation {
        explicit ReleaseOperation(osg::State* state) : _state(state) {}
        void operator()(TileNodeRegistry::TileNodeMap& tiles) override;
        osg::State* _state;
    };

private:
    osg::observer_ptr<TileNodeRegistry> _tilesToRelease;
};

// The nearest camera above the node, through first parents; null when there is none.
osg::Camera* findCameraAbove(osg::Node* node);

// The engine's top group. With a registry of dead tiles it hooks their quick release into the
// post-draw callback of the camera above it at every update traversal that finds one without it
// (the first, and the first under another camera when the globe moves to a new view). Several
// engines under one camera each keep their own release pass; passes of engines that are gone
// leave the chain at the next update.
class TerrainNode : public osg::Group
{
public:
    explicit TerrainNode(TileNodeRegistry* deadTiles);

    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "TerrainNode"; }

    void traverse(osg::NodeVisitor& nv) override;

    // Whether the camera above holds this terrain's release pass.
    bool isQuickReleaseInstalled() const { return _releaseCamera.valid(); }

protected:
    ~TerrainNode() override;

private:
    // Puts this registry's pass into the camera's post-draw chain unless it is there, and drops
    // the passes whose registries are gone.
    void installQuickRelease(osg::Camera* camera);

    osg::ref_ptr<TileNodeRegistry> _tilesToRelease;
    // The camera whose post-draw chain holds the pass; observed, so that a new camera at the
    // same address still counts as new.
    osg::observer_ptr<osg::Camera> _releaseCamera;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

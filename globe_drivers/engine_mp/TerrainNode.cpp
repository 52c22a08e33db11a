#include "globe_drivers/engine_mp/TerrainNode.h"

#include <osgEarth/Notify>

#include <osg/RenderInfo>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

void NestingDrawCallback::operator()(osg::RenderInfo& renderInfo) const
{
    if (_next.valid())
        (*_next)(renderInfo);
}

QuickReleaseGLObjects::QuickReleaseGLObjects(TileNodeRegistry* tiles, osg::Camera::DrawCallback* next)
    : NestingDrawCallback(next), _tilesToRelease(tiles)
{
}

void QuickReleaseGLObjects::operator()(osg::RenderInfo& renderInfo) const
{
    NestingDrawCallback::operator()(renderInfo);
    osg::ref_ptr<TileNodeRegistry> tiles;
    if (_tilesToRelease.lock(tiles) && !tiles->empty()) {
        ReleaseOperation op(renderInfo.getState());
        tiles->runOperation(op);
    }
}

void QuickReleaseGLObjects::ReleaseOperation::operator()(TileNodeRegistry::TileNodeMap& tiles)
{
    const size_t count = tiles.size();
    for (auto& entry : tiles)
        entry.second->releaseGLObjects(_state);
    tiles.clear();
    OE_DEBUG << "Quick-released " << count << " tiles" << std::endl;
}

TerrainNode::TerrainNode(TileNodeRegistry* deadTiles) : _tilesToRelease(deadTiles)
{
    if (_tilesToRelease.valid())
        setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
}

TerrainNode::~TerrainNode() = default;

osg::Camera* findCameraAbove(osg::Node* node)
{
    for (osg::Node* n = node->getNumParents() ? node->getParent(0) : nullptr; n;
         n = n->getNumParents() ? n->getParent(0) : nullptr) {
        if (auto* camera = n->asCamera())
            return camera;
    }
    return nullptr;
}

void TerrainNode::installQuickRelease(osg::Camera* camera)
{
    // Walk the chain: drop the passes whose engines are gone, and find this registry's own pass
    // (an earlier terrain of the same engine); passes of other engines stay nested, so each
    // drains its own.
    bool present = false;
    osg::ref_ptr<osg::Camera::DrawCallback> head = camera->getPostDrawCallback();
    NestingDrawCallback* previous = nullptr;
    for (osg::ref_ptr<osg::Camera::DrawCallback> cb = head; cb.valid();) {
        auto* nesting = dynamic_cast<NestingDrawCallback*>(cb.get());
        osg::ref_ptr<osg::Camera::DrawCallback> next = nesting ? nesting->getNestedCallback() : nullptr;
        auto* release = dynamic_cast<QuickReleaseGLObjects*>(cb.get());
        if (release && !release->getTilesToRelease()) {
            if (previous)
                previous->setNestedCallback(next.get());
            else
                head = next;
        } else {
            present = present || (release && release->getTilesToRelease() == _tilesToRelease.get());
            previous = nesting;
        }
        cb = next;
    }
    if (!present)
        head = new QuickReleaseGLObjects(_tilesToRelease.get(), head.get());
    if (head.get() != camera->getPostDrawCallback())
        camera->setPostDrawCallback(head.get());
    if (camera != _releaseCamera.get()) {
        _releaseCamera = camera;
        OE_INFO << "[TerrainNode] Quick release enabled" << std::endl;
    }
}

void TerrainNode::traverse(osg::NodeVisitor& nv)
{
    // Every update looks at the camera above (a short walk): after a move to another view the
    // new camera needs the pass too, and passes of engines gone since leave its chain.
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR && _tilesToRelease.valid()) {
        if (osg::Camera* camera = findCameraAbove(this))
            installQuickRelease(camera);
    }
    osg::Group::traverse(nv);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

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
    if (_tilesToRelease.valid() && !_tilesToRelease->empty()) {
        ReleaseOperation op(renderInfo.getState());
        _tilesToRelease->runOperation(op);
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

namespace {

// The nearest camera above the node, through first parents.
osg::Camera* cameraAbove(osg::Node* node)
{
    for (osg::Node* n = node->getNumParents() ? node->getParent(0) : nullptr; n;
         n = n->getNumParents() ? n->getParent(0) : nullptr) {
        if (auto* camera = n->asCamera())
            return camera;
    }
    return nullptr;
}

}  // namespace

void TerrainNode::traverse(osg::NodeVisitor& nv)
{
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR && !_quickReleaseInstalled &&
        _tilesToRelease.valid()) {
        if (osg::Camera* camera = cameraAbove(this)) {
            // A release pass of this registry already in the chain (an earlier terrain of the
            // same engine) is kept; passes of other engines stay nested, so each drains its own.
            bool present = false;
            for (osg::Camera::DrawCallback* cb = camera->getPostDrawCallback(); cb;) {
                auto* nesting = dynamic_cast<NestingDrawCallback*>(cb);
                auto* release = dynamic_cast<QuickReleaseGLObjects*>(cb);
                if (release && release->getTilesToRelease() == _tilesToRelease.get())
                    present = true;
                cb = nesting ? nesting->getNestedCallback() : nullptr;
            }
            if (!present)
                camera->setPostDrawCallback(
                    new QuickReleaseGLObjects(_tilesToRelease.get(), camera->getPostDrawCallback()));
            _quickReleaseInstalled = true;
            OE_INFO << "[TerrainNode] Quick release enabled" << std::endl;
            setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() - 1);
        }
    }
    osg::Group::traverse(nv);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

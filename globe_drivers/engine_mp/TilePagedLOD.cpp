/*
 * Keeps the engine's tile registries in step with the paging of tiles. A TilePagedLOD adds each
 * tile that arrives to the live registry. When its paged child expires, or the node itself goes
 * away, an ExpirationCollector walks the subtree and moves every tile node in it to the dead
 * registry. An invalid tile is never attached; it closes the node's paged slot instead, so
 * refinement stops at this level.
 */
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include <osgEarth/Notify>

#include <cfloat>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

ExpirationCollector::ExpirationCollector(TileNodeRegistry* live, TileNodeRegistry* dead)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _live(live), _dead(dead)
{
    // Visits hidden subtrees too, so tiles under a zero node mask are not left behind in the live
    // registry.
    setNodeMaskOverride(~0u);
}

void ExpirationCollector::apply(osg::Node& node)
{
    if (auto* tile = dynamic_cast<TileNode*>(&node)) {
        // Without a live registry nothing is moved or counted.
        if (_live) {
            _live->move(tile, _dead);
            ++count;
        }
    }
    traverse(node);
}

TilePagedLOD::TilePagedLOD(unsigned engineUID, TileNodeRegistry* live, TileNodeRegistry* dead)
    : _live(live), _dead(dead), _engineUID(engineUID)
{
}

TilePagedLOD::~TilePagedLOD()
{
    // Tiles still below leave the scene with this node.
    ExpirationCollector collector(_live.get(), _dead.get());
    for (unsigned i = 0; i < getNumChildren(); ++i)
        getChild(i)->accept(collector);
}

bool TilePagedLOD::addChild(osg::Node* child)
{
    if (!child)
        return false;
    auto* tile = dynamic_cast<TileNode*>(child);
    if (tile && !tile->isValid()) {
        // The tile's children could not be made: stay at this level for good.
        const unsigned slot = getNumChildren();
        setFileName(slot, "");
        setRange(slot, 0.0f, 0.0f);
        if (slot > 0)
            setRange(0, 0.0f, FLT_MAX);
        return true;
    }
    if (tile && _live.valid())
        _live->add(tile);
    return osg::PagedLOD::addChild(child);
}

bool TilePagedLOD::removeExpiredChildren(double expiryTime, unsigned expiryFrame, osg::NodeList& removedChildren)
{
    // Only the last child is considered, and only when it lies beyond the children that may never
    // expire.
    if (_children.size() <= _numChildrenThatCannotBeExpired)
        return false;
    const unsigned last = static_cast<unsigned>(_children.size()) - 1;
    if (last >= _perRangeDataList.size())
        return false;
    const PerRangeData& data = _perRangeDataList[last];
    // An empty file name marks a slot that is not paged, and both the time limit and the frame
    // limit must have passed.
    if (data._filename.empty() || data._timeStamp + data._minExpiryTime >= expiryTime ||
        data._frameNumber + data._minExpiryFrames >= expiryFrame)
        return false;

    osg::Node* expired = _children[last].get();
    removedChildren.push_back(expired);
    // The tiles are moved before the subtree is detached.
    ExpirationCollector collector(_live.get(), _dead.get());
    expired->accept(collector);
    OE_DEBUG << "[TilePagedLOD] Expired " << collector.count << std::endl;
    // osg::Group's removal leaves the slot's range and file name in place, so the pager can load
    // the child again.
    return osg::Group::removeChildren(last, 1);
}

void TilePagedLOD::replaceTileNode(TileNode* tile)
{
    if (!tile)
        return;
    // The tile's cull callback moves up to this node, so it runs for the whole paged node rather
    // than inside the replaced child.
    if (tile->getCullCallback()) {
        setCullCallback(tile->getCullCallback());
        tile->setCullCallback(nullptr);
    }
    setChild(0, tile);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

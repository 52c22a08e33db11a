/*
 * Keeps a tile's four child tiles, either directly or each inside a TilePagedLOD, and renews them
 * when they go out of date. At cull, if any of the first four tiles is out of date, it creates an
 * UpdateAgent, a PagedLOD whose only file is the standalone copy of this group; culling the agent
 * lets the database pager load that file and call addChild, which hands it to installUpdate.
 * installUpdate swaps in each fresh tile, moves the old ones from the live registry to the dead
 * one, and drops the agent. _updateMutex guards _updateAgent between cull traversals and the
 * pager's addChild.
 */
#include "globe_drivers/engine_mp/TileGroup.h"

#include "globe_drivers/engine_mp/KeyNodeFactory.h"
#include "globe_drivers/engine_mp/TileFileNames.h"
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include <osgEarth/Notify>

#include <osg/PagedLOD>
#include <osg/observer_ptr>

#include <OpenThreads/ScopedLock>

#include <cfloat>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Pages the fresh copy of its group's four tiles and hands it over; keeps nothing itself.
class UpdateAgent : public osg::PagedLOD
{
public:
    explicit UpdateAgent(TileGroup* group) : _group(group)
    {
        // The standalone name asks for a fresh copy of this group's four tiles, not for their
        // children.
        setFileName(0, makeTileFileName(group->getKey(), group->getEngineUID(), true));
        // A range from zero to FLT_MAX means the file is requested at whatever distance the agent
        // is culled.
        setRange(0, 0.0f, FLT_MAX);
        setCenter(group->getBound().center());
        // Read like the tiles themselves: tiles of remote layers on the pager's network threads.
        setDatabaseOptions(makeTileDatabaseOptions().get());
    }

    bool addChild(osg::Node* node) override
    {
        osg::ref_ptr<TileGroup> group;
        // The group may be gone by the time the data arrives; the lock leaves group null then.
        _group.lock(group);
        if (!node) {
            OE_DEBUG << "[TileGroup] Internal: UpdateAgent for "
                     << (group.valid() ? group->getName() : std::string("a tile group that is gone"))
                     << "received a NULL add." << std::endl;
            // A null add is only logged.
            return true;
        }
        if (group.valid()) {
            // The group drops its agent while installing: stay alive to the end of this call.
            osg::ref_ptr<UpdateAgent> self(this);
            group->installUpdate(node);
            // Ask for nothing more (the ranges go too, so no traversal looks past the data).
            _perRangeDataList.clear();
            _rangeList.clear();
        }
        return true;
    }

private:
    // Observed, not held: the group holds the agent, and a strong reference back would keep both
    // alive.
    osg::observer_ptr<TileGroup> _group;
};

// live holds the tiles in use; dead receives the tiles an update replaces.
TileGroup::TileGroup(const TileKey& key, unsigned engineUID, TileNodeRegistry* live, TileNodeRegistry* dead)
    : _engineUID(engineUID), _key(key), _live(live), _dead(dead)
{
    setName(key.str());
}

TileGroup::~TileGroup() = default;

bool TileGroup::hasPendingUpdate() const
{
    // Read under the lock because cull and addChild may change the agent from other threads.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_updateMutex);
    return _updateAgent.valid();
}

namespace {

TileNode* tileOf(osg::Node* child)
{
    // A paged child carries its tile as child 0; an empty one, or any other kind of node, gives
    // null.
    if (auto* plod = dynamic_cast<TilePagedLOD*>(child))
        return plod->getNumChildren() ? dynamic_cast<TileNode*>(plod->getChild(0)) : nullptr;
    return dynamic_cast<TileNode*>(child);
}

}  // namespace

void TileGroup::setRenewAt(TileNode::Clock::time_point when)
{
    // Sets the renewal time on every tile this group reaches through tileOf.
    for (unsigned i = 0; i < getNumChildren(); ++i)
        if (TileNode* tile = tileOf(getChild(i)))
            tile->setRenewAt(when);
}

void TileGroup::traverse(osg::NodeVisitor& nv)
{
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR) {
        osg::ref_ptr<UpdateAgent> agent;
        {
            OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_updateMutex);
            // The agent is copied under the lock and traversed outside it, so a concurrent
            // installUpdate dropping it cannot free it mid-traversal.
            agent = _updateAgent;
        }
        if (!agent.valid()) {
            for (unsigned i = 0; i < getNumChildren() && i < 4; ++i) {
                TileNode* tile = tileOf(getChild(i));
                if (tile && tile->isOutOfDate()) {
                    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_updateMutex);
                    // Another cull traversal may have created the agent between the unlocked check
                    // and this lock; the existing agent is reused then.
                    if (!_updateAgent.valid())
                        _updateAgent = new UpdateAgent(this);
                    agent = _updateAgent;
                    break;
                }
            }
        }
        // Culling the agent is what makes the pager request its file.
        if (agent.valid())
            agent->accept(nv);
    }
    // The current tiles are always traversed, also while an update is pending.
    osg::Group::traverse(nv);
}

void TileGroup::installUpdate(osg::Node* update)
{
    OE_DEBUG << "[TileGroup] Update received for tile " << _key.str() << std::endl;

    // Each check that fails returns without dropping the agent.
    auto* group = dynamic_cast<TileGroup*>(update);
    if (!group) {
        OE_WARN << "[TileGroup] Internal error: update was not a TileGroup" << std::endl;
        return;
    }
    if (group->getNumChildren() < 4) {
        OE_WARN << "[TileGroup] Internal error: update did not have 4 children" << std::endl;
        return;
    }
    for (unsigned i = 0; i < 4; ++i) {
        auto* fresh = dynamic_cast<TileNode*>(group->getChild(i));
        if (!fresh) {
            OE_WARN << "[TileGroup] Internal error; update child was not a TileNode" << std::endl;
            return;
        }
        osg::ref_ptr<TileNode> old;
        osg::Node* child = i < getNumChildren() ? getChild(i) : nullptr;
        // A paged child keeps its place and only has its tile swapped; a plain tile is replaced in
        // the group.
        if (auto* plod = dynamic_cast<TilePagedLOD*>(child)) {
            old = plod->getNumChildren() ? dynamic_cast<TileNode*>(plod->getChild(0)) : nullptr;
            plod->replaceTileNode(fresh);
        } else if (auto* tile = dynamic_cast<TileNode*>(child)) {
            old = tile;
            setChild(i, fresh);
        } else {
            OE_WARN << "[TileGroup] Internal error; existing child was not a TilePagedLOD or a TileNode" << std::endl;
            return;
        }
        // Without a live registry the tiles are swapped but no registry is touched.
        if (_live.valid()) {
            if (old.valid())
                _live->move(old.get(), _dead.get());
            _live->add(fresh);
        }
    }
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_updateMutex);
    // With the agent gone, the next cull creates a new one only if some tile is out of date again.
    _updateAgent = nullptr;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

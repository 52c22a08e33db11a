#pragma once

#include "globe_drivers/engine_mp/TileNode.h"
#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <osgEarth/TileKey>

#include <osg/Group>

#include <OpenThreads/Mutex>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

class UpdateAgent;

// Four sibling tiles (each a TilePagedLOD or a bare TileNode) that renew together: when one is
// out of date at cull time, an update agent pages a fresh copy of all four, which replaces them.
class TileGroup : public osg::Group
{
public:
    TileGroup(const TileKey& key, unsigned engineUID, TileNodeRegistry* live, TileNodeRegistry* dead);

    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "TileGroup"; }

    const TileKey& getKey() const { return _key; }
    unsigned getEngineUID() const { return _engineUID; }
    bool hasPendingUpdate() const;

    // The group's tiles are out of date from the time on (TileNode::setRenewAt).
    void setRenewAt(TileNode::Clock::time_point when);

    void traverse(osg::NodeVisitor& nv) override;

    // Swaps the four tiles of the update (a TileGroup) in; logs and stops at the first that
    // does not fit.
    void installUpdate(osg::Node* update);

protected:
    ~TileGroup() override;

private:
    osg::ref_ptr<UpdateAgent> _updateAgent;
    mutable OpenThreads::Mutex _updateMutex;
    unsigned _engineUID;
    TileKey _key;
    osg::ref_ptr<TileNodeRegistry> _live;
    osg::ref_ptr<TileNodeRegistry> _dead;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

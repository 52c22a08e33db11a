#pragma once

#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <osg/NodeVisitor>
#include <osg/PagedLOD>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The paged node of one tile: child 0 is the tile, child 1 (once paged in) the group of its four
// children. It keeps the engine's registries current as tiles arrive and expire.
class TilePagedLOD : public osg::PagedLOD
{
public:
    TilePagedLOD(unsigned engineUID, TileNodeRegistry* live, TileNodeRegistry* dead);

    unsigned getEngineUID() const { return _engineUID; }

    // An invalid tile is not added but stops refinement for good; a tile joins the live registry.
    bool addChild(osg::Node* child) override;
    // Only the last child (the paged one) expires; its tiles move to the dead registry.
    bool removeExpiredChildren(double expiryTime, unsigned expiryFrame, osg::NodeList& removedChildren) override;

    // Puts a fresh tile in child 0's place, taking over its cull callback.
    void replaceTileNode(TileNode* tile);

protected:
    ~TilePagedLOD() override;

private:
    osg::ref_ptr<TileNodeRegistry> _live;
    osg::ref_ptr<TileNodeRegistry> _dead;
    unsigned _engineUID;
};

// Moves every tile node it meets from the live registry to the dead one (or only out of the
// live one, without a dead registry), counting them.
class ExpirationCollector : public osg::NodeVisitor
{
public:
    ExpirationCollector(TileNodeRegistry* live, TileNodeRegistry* dead);
    void apply(osg::Node& node) override;
    unsigned count = 0;

private:
    TileNodeRegistry* _live;
    TileNodeRegistry* _dead;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

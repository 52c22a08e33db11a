/*
 * Implements the tile node: it passes GL buffer resizing and release on to its tile model as well
 * as its children. During cull it stops early when its cluster culling callback rejects it.
 * Otherwise it flags itself out of date when it is dirty, behind the model's revision, or due for
 * renewal, and then traverses its children.
 */
#include "globe_drivers/engine_mp/TileNode.h"

#include "globe_drivers/engine_mp/TileModel.h"

#include <osg/ClusterCullingCallback>
#include <osgUtil/CullVisitor>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

TileNode::TileNode(const TileKey& key, TileModel* model) : _key(key), _model(model)
{
    setName(key.str());
    if (model)
        _mapRevision = model->getRevision();
}

TileNode::~TileNode() = default;

void TileNode::resizeGLObjectBuffers(unsigned maxSize)
{
    osg::Group::resizeGLObjectBuffers(maxSize);
    if (_model.valid())
        _model->resizeGLObjectBuffers(maxSize);
}

void TileNode::releaseGLObjects(osg::State* state) const
{
    osg::Group::releaseGLObjects(state);
    if (_model.valid())
        _model->releaseGLObjects(state);
}

void TileNode::traverse(osg::NodeVisitor& nv)
{
    if (_model.valid() && nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR) {
        auto* ccc = dynamic_cast<osg::ClusterCullingCallback*>(getCullCallback());
        // A tile culled here is neither checked for staleness nor traversed.
        if (ccc && ccc->cull(&nv, nullptr, static_cast<osg::State*>(nullptr)))
            return;
        if (_dirty || _model->getRevision() != _mapRevision || isDueForRenewal())
            _outOfDate = true;
    }
    osg::Group::traverse(nv);
}

bool TileNode::isDueForRenewal() const
{
    // The max() count is the sentinel for "no renewal scheduled"; any other count is compared with
    // the current time.
    const Clock::rep at = _renewAt.load();
    return at != Clock::time_point::max().time_since_epoch().count() && Clock::now().time_since_epoch().count() >= at;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

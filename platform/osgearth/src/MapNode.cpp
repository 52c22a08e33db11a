#include <osgEarth/MapNode>

namespace osgEarth {

MapNode::MapNode() : MapNode(nullptr)
{
}

MapNode::MapNode(Map* map) : _map(map ? map : new Map())
{
}

MapNode::MapNode(const MapNode& rhs, const osg::CopyOp& copyop)
    : osg::Group(rhs, copyop), _map(rhs._map)
{
}

MapNode* MapNode::findMapNode(osg::Node* node)
{
    for (osg::Node* n = node; n; n = n->getNumParents() ? n->getParent(0) : nullptr) {
        if (auto* mapNode = dynamic_cast<MapNode*>(n))
            return mapNode;
    }
    return nullptr;
}

}  // namespace osgEarth

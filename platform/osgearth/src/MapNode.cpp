#include <osgEarth/MapNode>

#include <osg/NodeVisitor>

namespace osgEarth {

namespace {

// Stops at the first map node it meets.
class FindMapNodeVisitor : public osg::NodeVisitor
{
public:
    explicit FindMapNodeVisitor(unsigned traversalMask) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
        setTraversalMask(traversalMask);
    }

    void apply(osg::Node& node) override
    {
        if (found)
            return;
        found = dynamic_cast<MapNode*>(&node);
        if (!found)
            traverse(node);
    }

    MapNode* found = nullptr;
};

}  // namespace

MapNode::MapNode() : MapNode(nullptr)
{
}

MapNode::MapNode(Map* map) : MapNode(map, MapNodeOptions())
{
}

MapNode::MapNode(Map* map, const MapNodeOptions& options)
    : _map(map ? map : new Map()), _mapNodeOptions(options)
{
}

MapNode::MapNode(const MapNode& rhs, const osg::CopyOp& copyop)
    : osg::Group(rhs, copyop), _map(rhs._map), _mapNodeOptions(rhs._mapNodeOptions), _externalConf(rhs._externalConf)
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

MapNode* MapNode::findMapNode(osg::Node* graph, unsigned traversalMask)
{
    if (!graph)
        return nullptr;
    FindMapNodeVisitor below(traversalMask);
    graph->accept(below);
    return below.found ? below.found : findMapNode(graph);
}

}  // namespace osgEarth

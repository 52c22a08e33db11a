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
    init();
}

void MapNode::init()
{
    // The engine is initialised in two steps around its entry into the scene, so that its
    // second step can find the map node above it.
    TerrainOptions terrainOptions = _mapNodeOptions.getTerrainOptions();
    _terrainEngine = TerrainEngineNodeFactory::create(terrainOptions);
    if (_terrainEngine.valid()) {
        _terrainEngine->validateTerrainOptions(terrainOptions);
        _mapNodeOptions.setTerrainOptions(terrainOptions);
        _terrainEngine->preInitialize(_map.get(), terrainOptions);
        addChild(_terrainEngine.get());
        _terrainEngine->postInitialize(_map.get(), terrainOptions);
    }

    _modelLayerGroup = new osg::Group;
    _modelLayerGroup->setName("osgEarth::MapNode.modelLayerGroup");
    addChild(_modelLayerGroup.get());
}

MapNode::MapNode(const MapNode& rhs, const osg::CopyOp& copyop)
    : osg::Group(rhs, copyop), _map(rhs._map), _mapNodeOptions(rhs._mapNodeOptions), _externalConf(rhs._externalConf),
      _terrainEngine(rhs._terrainEngine), _modelLayerGroup(rhs._modelLayerGroup)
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

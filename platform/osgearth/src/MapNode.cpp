#include <osgEarth/MapNode>

#include <osg/NodeVisitor>

#include <algorithm>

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
    ModelLayerVector modelLayers;
    _map->getModelLayers(modelLayers);
    for (unsigned i = 0; i < modelLayers.size(); ++i)
        onModelLayerAdded(modelLayers[i].get(), i);
}

MapNode::~MapNode()
{
    // A shallow copy shows the same engine, which goes on with the copy.
    if (_terrainEngine.valid() && _terrainEngine->getNumParents() <= 1)
        _terrainEngine->shutdown();
}

MapNode::MapNode(const MapNode& rhs, const osg::CopyOp& copyop)
    : osg::Group(rhs, copyop), _map(rhs._map), _mapNodeOptions(rhs._mapNodeOptions), _externalConf(rhs._externalConf),
      _terrainEngine(rhs._terrainEngine), _modelLayerGroup(rhs._modelLayerGroup)
{
    // The copy's own child in the place of the original's group (the same group when shallow).
    const unsigned index = rhs.getChildIndex(rhs._modelLayerGroup.get());
    if (index < getNumChildren())
        _modelLayerGroup = getChild(index)->asGroup();
}

void MapNode::onModelLayerAdded(ModelLayer* layer, unsigned index)
{
    if (!layer || !_modelLayerGroup.valid())
        return;
    osg::Group* graph = layer->getOrCreateSceneGraph(_map.get(), nullptr);
    if (!graph || _modelLayerGroup->containsNode(graph))
        return;
    _modelLayerGroup->insertChild(std::min(index, _modelLayerGroup->getNumChildren()), graph);
}

void MapNode::onModelLayerRemoved(ModelLayer* layer)
{
    if (!layer || !_modelLayerGroup.valid())
        return;
    if (osg::Group* graph = layer->getSceneGraph())
        _modelLayerGroup->removeChild(graph);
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

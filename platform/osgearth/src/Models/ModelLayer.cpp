/*
 * Builds a model layer's source and scene graph lazily, each at most once, under one mutex. The
 * source comes from the driver option and is dropped if it fails to initialise. The graph wraps
 * the source's node in a group named after the layer. Visibility is kept as a flag and applied to
 * the graph's node mask. The flag is applied both when it is set and when the graph is created.
 */
#include <osgEarth/Map>
#include <osgEarth/ModelLayer>
#include <osgEarth/Notify>

namespace osgEarth {

namespace {
const char* const LC = "[ModelLayer] ";
}

ModelLayer::ModelLayer(const ModelLayerOptions& options) : OptionsLayer(options) {}

ModelLayer::~ModelLayer() = default;

ModelSource* ModelLayer::getModelSource()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Tried once. A missing driver or a failed start leaves the source null for good.
    if (!_sourceTried)
    {
        _sourceTried = true;
        if (getOptions().driver().isSet())
            _source = ModelSourceFactory::create(getOptions().driver().value());
        if (_source.valid())
        {
            const Status status = _source->initialize(nullptr);
            if (status.isError())
            {
                OE_WARN << LC << "Layer \"" << getName() << "\" could not start: " << status.message() << std::endl;
                _source = nullptr;
            }
        }
    }
    return _source.get();
}

osg::Group* ModelLayer::getOrCreateSceneGraph(const Map* map, const osgDB::Options* dbOptions,
                                              ProgressCallback* progress)
{
    // Called before taking the lock, since getModelSource takes the same non-recursive mutex.
    ModelSource* source = getModelSource();
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_graphTried)
    {
        _graphTried = true;
        osg::ref_ptr<osg::Node> node = source ? source->createNode(map, dbOptions, progress) : nullptr;
        if (node.valid())
        {
            _graph = new osg::Group;
            _graph->setName(getName());
            _graph->addChild(node.get());
            // Applies a visibility that was set before the graph existed.
            applyVisibility();
        }
        else
        {
            // A missing model is also final, so later calls return null without retrying.
            OE_WARN << LC << "Layer \"" << getName() << "\" has no model" << std::endl;
        }
    }
    return _graph.get();
}

osg::Group* ModelLayer::getSceneGraph() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _graph.get();
}

void ModelLayer::setVisible(bool value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _visible = value;
    applyVisibility();
}

bool ModelLayer::getVisible() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _visible;
}

void ModelLayer::applyVisibility()
{
    // All mask bits on shows the graph to every traversal, and zero hides it.
    if (_graph.valid())
        _graph->setNodeMask(_visible ? ~0u : 0u);
}

}  // namespace osgEarth

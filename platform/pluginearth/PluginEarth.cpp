#include "pluginearth/PluginEarth.h"

#include "pluginearth/PluginEarthSettings.h"
#include "util/NetworkReadOptions.h"
#include "util/ShortestNumber.h"

#include <osg/Notify>
#include <osg/UserDataContainer>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// Number of values in a view point text.
constexpr int kViewValues = 6;

bool parseViewPoint(const std::string& text, double (&out)[kViewValues], int& count)
{
    count = 0;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (count == kViewValues)
            return false;
        const auto first = part.find_first_not_of(" \t");
        const auto last = part.find_last_not_of(" \t");
        if (first == std::string::npos)
            return false;
        const std::string number = part.substr(first, last - first + 1);
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        if (end != number.c_str() + number.size() || !std::isfinite(value))
            return false;
        out[count++] = value;
    }
    return count > 0;
}

}  // namespace

PluginEarth::PluginEarth() : _pickHandler(new BelnorKits::PickScanInfoHandler)
{
    std::copy(std::begin(pluginearth::kDefaultViewPoint), std::end(pluginearth::kDefaultViewPoint), _view);
}

PluginEarth::PluginEarth(const PluginEarth& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), _pickHandler(new BelnorKits::PickScanInfoHandler)
{
    // A copy is a fresh globe at the same view point, bound to nothing.
    std::lock_guard<std::mutex> lock(rhs._viewMutex);
    std::copy(std::begin(rhs._view), std::end(rhs._view), _view);
}

PluginEarth::~PluginEarth() = default;

void PluginEarth::initPlugin(osgViewer::Viewer* viewer, osg::Group* root)
{
    if (_viewer || !viewer || !root)
        return;
    _viewer = viewer;
    _root = root;
    // The root group keeps the globe alive; the globe only observes the root, so no cycle.
    root->getOrCreateUserDataContainer()->addUserObject(this);

    if (_mapNode)
        root->addChild(_mapNode.get());
    else
        replaceMapNode(new osgEarth::MapNode);
    if (_picking)
        _viewer->addEventHandler(_pickHandler.get());
}

void PluginEarth::detachPlugin()
{
    if (!_viewer)
        return;
    // The root group may hold the last reference to this globe.
    osg::ref_ptr<PluginEarth> self = this;
    // The viewer's context closes with it, while the map lives on into another viewer's
    // context: what it holds of this one is released now, as the viewer releases its own scene.
    osgViewer::ViewerBase::Contexts contexts;
    _viewer->getContexts(contexts);
    for (osg::GraphicsContext* context : contexts)
        if (osg::State* state = context->getState())
            _mapNode->releaseGLObjects(state);
    auto& handlers = _viewer->getEventHandlers();
    handlers.erase(std::remove(handlers.begin(), handlers.end(), _pickHandler), handlers.end());
    osg::ref_ptr<osg::Group> root;
    if (_root.lock(root)) {
        root->removeChild(_mapNode.get());
        if (osg::UserDataContainer* container = root->getUserDataContainer())
            container->removeUserObject(container->getUserObjectIndex(this));
    }
    _viewer = nullptr;
    _root = nullptr;
}

void PluginEarth::replaceMapNode(osgEarth::MapNode* mapNode)
{
    osg::ref_ptr<osg::Group> root;
    if (_root.lock(root) && _mapNode)
        root->removeChild(_mapNode.get());
    _mapNode = mapNode;
    if (root)
        root->addChild(_mapNode.get());
    _pickHandler->setSRS(_mapNode->getMapSRS());
}

osg::ref_ptr<osgEarth::MapNode> PluginEarth::readEarthFile(const std::string& path)
{
    // Whoever serves the "earth" extension in this process builds the map (the engine library's
    // earth-file reader once it is loaded). A file by URL waits no longer than the settings allow.
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path, GeovelaUtil::registryReadOptions().get());
    osg::ref_ptr<osgEarth::MapNode> mapNode = dynamic_cast<osgEarth::MapNode*>(node.get());
    if (!mapNode)
        OSG_WARN << "earth file not read: " << path << std::endl;
    return mapNode;
}

void PluginEarth::showMapNode(osgEarth::MapNode* mapNode, const std::string& path)
{
    if (!_viewer || !mapNode)
        return;
    mapNode->setName(osgDB::getSimpleFileName(path));
    replaceMapNode(mapNode);
}

void PluginEarth::loadearthfile(std::string& path)
{
    if (!_viewer)
        return;
    osg::ref_ptr<osgEarth::MapNode> mapNode = readEarthFile(path);
    showMapNode(mapNode.get(), path);
}

osg::MatrixTransform* PluginEarth::place(osg::Node* node, const osg::Vec3d& position, const osg::Vec3d& rotation)
{
    osg::Matrixd localToWorld;
    _mapNode->getMapSRS()->getEllipsoid()->computeLocalToWorldTransformFromLatLongHeight(
        osg::DegreesToRadians(position.y()), osg::DegreesToRadians(position.x()), position.z(), localToWorld);
    // Heading turns clockwise from north, pitch raises the nose, roll banks to the right.
    const osg::Matrixd turn = osg::Matrixd::rotate(osg::DegreesToRadians(rotation.z()), osg::Y_AXIS) *
                              osg::Matrixd::rotate(osg::DegreesToRadians(rotation.y()), osg::X_AXIS) *
                              osg::Matrixd::rotate(-osg::DegreesToRadians(rotation.x()), osg::Z_AXIS);
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(turn * localToWorld);
    transform->setName(node->getName());
    transform->addChild(node);
    _mapNode->addChild(transform.get());
    OSG_NOTICE << "model placed on the globe at " << GeovelaUtil::shortestNumber(position.x()) << " "
               << GeovelaUtil::shortestNumber(position.y()) << " " << GeovelaUtil::shortestNumber(position.z())
               << std::endl;
    return transform.get();
}

osg::ref_ptr<osg::Node> PluginEarth::readModel(const std::string& path)
{
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(path, GeovelaUtil::registryReadOptions().get());
    if (!model) {
        OSG_WARN << "globe model not read: " << path << std::endl;
        return nullptr;
    }
    if (model->getName().empty())
        model->setName(osgDB::getSimpleFileName(path));
    return model;
}

void PluginEarth::placeAtViewPoint(osg::Node* model)
{
    if (!_viewer || !model)
        return;
    osg::Vec3d position;
    {
        std::lock_guard<std::mutex> lock(_viewMutex);
        position.set(_view[0], _view[1], _view[2]);
    }
    place(model, position, osg::Vec3d());
}

void PluginEarth::loadModelToEarth(std::string path)
{
    if (!_viewer)
        return;
    osg::ref_ptr<osg::Node> model = readModel(path);
    placeAtViewPoint(model.get());
}

void PluginEarth::loadModelToEarth2(osg::Node* node, osg::Vec3d& position, osg::Vec3d& rotation)
{
    if (!_viewer || !node)
        return;
    place(node, position, rotation);
}

osgEarth::MapNode* PluginEarth::getMapNode()
{
    return _mapNode.get();
}

void PluginEarth::QueryModelInfo(bool on)
{
    if (!_viewer || on == _picking)
        return;
    _picking = on;
    auto& handlers = _viewer->getEventHandlers();
    if (on)
        _viewer->addEventHandler(_pickHandler.get());
    else
        handlers.erase(std::remove(handlers.begin(), handlers.end(), _pickHandler), handlers.end());
}

void PluginEarth::addScanInfoCallBack(BelnorKits::PickScanInfoHandler::pickCallBack* callback)
{
    if (!callback)
        return;
    // The handler takes the first reference, so a callback nobody else holds lives with it.
    _pickHandler->addCallBack(callback);
}

std::string PluginEarth::getviewpoint() const
{
    std::lock_guard<std::mutex> lock(_viewMutex);
    std::string text;
    for (int i = 0; i < kViewValues; ++i) {
        if (i)
            text += ',';
        text += GeovelaUtil::shortestNumber(_view[i]);
    }
    return text;
}

void PluginEarth::setviewpoint(std::string text)
{
    double values[kViewValues];
    int count = 0;
    if (!parseViewPoint(text, values, count)) {
        OSG_WARN << "view point not understood: " << text << std::endl;
        return;
    }
    std::lock_guard<std::mutex> lock(_viewMutex);
    std::copy(values, values + count, _view);
}

#include "pluginearth/PluginEarth.h"

#include "util/NetworkReadOptions.h"
#include "util/ShortestNumber.h"

#include <osg/Notify>
#include <osg/UserDataContainer>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgGA/KeySwitchMatrixManipulator>

#include <algorithm>

namespace {

// The key switch that holds the viewer's manipulators, if that is what the viewer has.
osgGA::KeySwitchMatrixManipulator* keySwitchOf(osgViewer::Viewer* viewer)
{
    return viewer ? dynamic_cast<osgGA::KeySwitchMatrixManipulator*>(viewer->getCameraManipulator()) : nullptr;
}

// The position of a manipulator in a switch (the switch selects by position), or -1.
int indexIn(osgGA::KeySwitchMatrixManipulator& keySwitch, const osgGA::CameraManipulator* manipulator)
{
    int index = 0;
    for (auto& entry : keySwitch.getKeyManipMap()) {
        if (entry.second.second.get() == manipulator)
            return index;
        ++index;
    }
    return -1;
}

}  // namespace

PluginEarth::PluginEarth() : _pickHandler(new BelnorKits::PickScanInfoHandler), _manipulator(new GlobeManipulator)
{
    // Points are geographic on WGS84 until a map says otherwise.
    _pickHandler->setSRS(osgEarth::SpatialReference::create("wgs84"));
}

PluginEarth::PluginEarth(const PluginEarth& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), _pickHandler(new BelnorKits::PickScanInfoHandler), _manipulator(new GlobeManipulator)
{
    // A copy is a fresh globe at the same view point, bound to nothing.
    _pickHandler->setSRS(osgEarth::SpatialReference::create("wgs84"));
    _manipulator->setViewPoint(rhs.cameraViewPoint());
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

    if (_mapNode) {
        root->addChild(_mapNode.get());
        showGlobe();
    }
    if (_picking)
        _viewer->addEventHandler(_pickHandler.get());
}

void PluginEarth::detachPlugin()
{
    if (!_viewer)
        return;
    // The root group may hold the last reference to this globe.
    osg::ref_ptr<PluginEarth> self = this;
    hideGlobe();
    // The viewer's context closes with it, while the map lives on into another viewer's
    // context: what it holds of this one is released now, as the viewer releases its own scene.
    if (_mapNode) {
        osgViewer::ViewerBase::Contexts contexts;
        _viewer->getContexts(contexts);
        for (osg::GraphicsContext* context : contexts)
            if (osg::State* state = context->getState())
                _mapNode->releaseGLObjects(state);
    }
    auto& handlers = _viewer->getEventHandlers();
    handlers.erase(std::remove(handlers.begin(), handlers.end(), _pickHandler), handlers.end());
    osg::ref_ptr<osg::Group> root;
    if (_root.lock(root)) {
        if (_mapNode)
            root->removeChild(_mapNode.get());
        if (osg::UserDataContainer* container = root->getUserDataContainer())
            container->removeUserObject(container->getUserObjectIndex(this));
    }
    _viewer = nullptr;
    _root = nullptr;
}

void PluginEarth::showGlobe()
{
    _manipulator->setMapNode(_mapNode.get());
    if (_shown || !_viewer || !_mapNode)
        return;
    // Selecting a manipulator hands it the camera of the one before; the globe's camera is
    // where its view point says.
    const pluginearth::ViewPoint view = _manipulator->getViewPoint();
    osgGA::CameraManipulator* first = _viewer->getCameraManipulator();
    osgGA::KeySwitchMatrixManipulator* keySwitch = keySwitchOf(_viewer);
    if (keySwitch && keySwitch->getNumMatrixManipulators() > 0)
        first = keySwitch->getKeyManipMap().begin()->second.second.get();
    if (first) {
        _replaced = first;
        osg::Vec3d eye, center, up;
        first->getHomePosition(eye, center, up);
        _manipulator->setHomePosition(eye, center, up, first->getAutoComputeHomePosition());
        _manipulator->setNode(_viewer->getSceneData());
        if (keySwitch && keySwitch->getNumMatrixManipulators() > 0) {
            keySwitch->getKeyManipMap().begin()->second.second = _manipulator;
            if (keySwitch->getCurrentMatrixManipulator() == first)
                keySwitch->selectMatrixManipulator(0);
        } else {
            _viewer->setCameraManipulator(_manipulator.get(), false);
        }
        _installed = true;
    }
    // Close to the ground, whoever drives the camera.
    osg::Camera* camera = _viewer->getCamera();
    _replacedClamp = camera->getClampProjectionMatrixCallback();
    camera->setClampProjectionMatrixCallback(new GlobeNearPlane(camera, _manipulator.get()));
    _shown = true;
    _manipulator->setViewPoint(view);
    // A viewer without a manipulator has its camera moved by its host: put there once.
    if (!_installed)
        placeCamera();
}

void PluginEarth::placeCamera()
{
    _placedView = _manipulator->getInverseMatrix();
    _viewer->getCamera()->setViewMatrix(_placedView);
}

void PluginEarth::hideGlobe()
{
    if (!_shown)
        return;
    // Where the camera is now is the view point the globe keeps.
    const pluginearth::ViewPoint view = cameraViewPoint();
    osgGA::KeySwitchMatrixManipulator* keySwitch = keySwitchOf(_viewer);
    const int index = keySwitch ? indexIn(*keySwitch, _manipulator.get()) : -1;
    if (index >= 0) {
        const bool current = keySwitch->getCurrentMatrixManipulator() == _manipulator.get();
        auto entry = keySwitch->getKeyManipMap().begin();
        std::advance(entry, index);
        entry->second.second = _replaced;
        // The camera stays where it is, now in the hands of the manipulator given back.
        if (current)
            keySwitch->selectMatrixManipulator(unsigned(index));
    } else if (_installed && _viewer->getCameraManipulator() == _manipulator.get()) {
        _viewer->setCameraManipulator(_replaced.get(), false);
        _replaced->setByMatrix(_manipulator->getMatrix());
    }
    _viewer->getCamera()->setClampProjectionMatrixCallback(_replacedClamp.get());
    _manipulator->setViewPoint(view);
    _replaced = nullptr;
    _replacedClamp = nullptr;
    _installed = false;
    _shown = false;
}

bool PluginEarth::manipulatorInCharge() const
{
    if (!_installed)
        return false;
    if (osgGA::KeySwitchMatrixManipulator* keySwitch = keySwitchOf(_viewer))
        return keySwitch->getCurrentMatrixManipulator() == _manipulator.get();
    return _viewer->getCameraManipulator() == _manipulator.get();
}

void PluginEarth::takeCharge()
{
    if (!_installed || manipulatorInCharge())
        return;
    osgGA::KeySwitchMatrixManipulator* keySwitch = keySwitchOf(_viewer);
    const int index = keySwitch ? indexIn(*keySwitch, _manipulator.get()) : -1;
    if (index >= 0)
        keySwitch->selectMatrixManipulator(unsigned(index));
    else
        _viewer->setCameraManipulator(_manipulator.get(), false);
}

bool PluginEarth::placesCamera() const
{
    // By its manipulator, or once for a host that moves the camera itself and has not yet.
    return !_shown || manipulatorInCharge() || (!_installed && _viewer->getCamera()->getViewMatrix() == _placedView);
}

pluginearth::ViewPoint PluginEarth::cameraViewPoint() const
{
    // Another manipulator (the fly-through), or the viewer's host, may drive the camera over the
    // shown globe: its view point is read from the camera itself.
    if (placesCamera())
        return _manipulator->getViewPoint();
    return _manipulator->viewPointOfCamera(_viewer->getCamera()->getInverseViewMatrix());
}

pluginearth::ViewPoint PluginEarth::lookedAtViewPoint() const
{
    if (!_shown)
        return _manipulator->getViewPoint();
    if (placesCamera())
        return _manipulator->lookedAt();
    return _manipulator->viewPointOfCamera(_viewer->getCamera()->getInverseViewMatrix());
}

void PluginEarth::replaceMapNode(osgEarth::MapNode* mapNode)
{
    osg::ref_ptr<osg::Group> root;
    if (_root.lock(root) && _mapNode)
        root->removeChild(_mapNode.get());
    // The map replaced reads no more tiles, whoever still holds it (a tile read in flight holds
    // its terrain engine).
    if (_mapNode && _mapNode != mapNode && _mapNode->getTerrainEngine())
        _mapNode->getTerrainEngine()->shutdown();
    _mapNode = mapNode;
    if (root)
        root->addChild(_mapNode.get());
    _pickHandler->setSRS(_mapNode->getMapSRS());
    showGlobe();
}

osg::ref_ptr<osgEarth::MapNode> PluginEarth::readEarthFile(const std::string& path)
{
    // Whoever serves the "earth" extension in this process builds the map (the engine library's
    // earth-file reader once it is loaded). A file by URL waits no longer than the settings allow,
    // and goes to that reader first, whatever follows its path, which ends the transfer at the
    // longest earth file: osgDB would hand it to OSG's network reader, which reads any length
    // before the earth reader sees it. A URL the reader does not take goes osgDB's way.
    const osg::ref_ptr<osgDB::Options> options = GeovelaUtil::registryReadOptions();
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::ReaderWriter::ReadResult result(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    if (path.find("://") != std::string::npos)
        if (osgDB::ReaderWriter* earthReader = registry->getReaderWriterForExtension("earth"))
            result = earthReader->readNode(path, options.get());
    if (result.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED)
        result = registry->readNode(path, options.get());
    osg::ref_ptr<osgEarth::MapNode> mapNode = dynamic_cast<osgEarth::MapNode*>(result.getNode());
    if (!mapNode) {
        // With the reader's reason where it gave one, at the level the page's console shows.
        OSG_NOTICE << "earth file not read: " << path << (result.message().empty() ? "" : ": " + result.message())
                 << std::endl;
    }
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
    if (!_mapNode) {
        // A model stands on a map; without one it would float at the earth's centre unseen.
        OSG_NOTICE << "no globe to place the model on: " << node->getName() << std::endl;
        return nullptr;
    }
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
    const pluginearth::ViewPoint view = cameraViewPoint();
    place(model, osg::Vec3d(view.longitude, view.latitude, view.height), osg::Vec3d());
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
    return pluginearth::formatViewPoint(lookedAtViewPoint());
}

void PluginEarth::setviewpoint(std::string text)
{
    // Numbers the text leaves out keep the current view's, as far as the globe can show them.
    const double maxRange = _manipulator->settings().maxRange;
    const pluginearth::ViewPoint base =
        pluginearth::showableViewPoint(lookedAtViewPoint(), _manipulator->getViewPoint(), maxRange);
    pluginearth::ViewPoint view;
    if (!pluginearth::parseViewPoint(text, base, view, maxRange)) {
        OSG_NOTICE << "view point not understood: " << text << std::endl;
        return;
    }
    takeCharge();
    _manipulator->setViewPoint(view);
    if (_shown && !_installed)
        placeCamera();
}

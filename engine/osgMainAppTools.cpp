// The engine's tools: element picking, selection, schedules with their HUD texts, the
// model-configuration highlight, backgrounds and sky boxes.
//
// Slow work (reading models and images, fetching documents) runs on the calling thread; every
// change to the live scene, the view's handlers or the registry options that the pager copies
// goes through the executor, between two frames.
#include "engine/osgMainApp.h"

#include "engine/EngineSettings.h"
#include "kits/IndexedIntersectionVisitor.h"
#include "kits/MyReadFileCallback.h"
#include "util/BackGroundImage.h"
#include "util/NetworkReadOptions.h"
#include "util/ReadNodeFile.h"
#include "util/SimpleJsonConfig.h"
#include "util/SkyBox.h"

#include <osg/Notify>
#include <osg/observer_ptr>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <mutex>

// The panels as the schedule's text bindings see them: whatever panels the engine has when a
// text arrives, none before initViewer.
struct osgMainApp::HudPanels {
    std::mutex mutex;
    osg::observer_ptr<ScreenInfo> topLeft;
    osg::observer_ptr<ScreenInfo> bottomLeft;

    static ProgressControl::TextCallback binding(const std::shared_ptr<HudPanels>& panels,
                                                 osg::observer_ptr<ScreenInfo> HudPanels::*which)
    {
        std::weak_ptr<HudPanels> weak = panels;
        return [weak, which](const std::string& text) {
            const std::shared_ptr<HudPanels> hud = weak.lock();
            if (!hud)
                return;
            osg::ref_ptr<ScreenInfo> panel;
            {
                std::lock_guard<std::mutex> lock(hud->mutex);
                (hud.get()->*which).lock(panel);
            }
            if (panel)
                panel->setInfo(text);
        };
    }
};

void osgMainApp::createTools()
{
    _pickHandler = new BelnorKits::PickBimArchitectureHandler;
    _modelSelector = new ModelSelector;
    _hudPanels = std::make_shared<HudPanels>();
}

void osgMainApp::addHudPanels()
{
    osg::ref_ptr<ScreenInfoLT> topLeft = new ScreenInfoLT;
    osg::ref_ptr<ScreenInfoLB> bottomLeft = new ScreenInfoLB;
    _executor.run([&] {
        // A second attach replaces the panels instead of stacking a second pair.
        if (_screenInfoLT)
            root->removeChild(_screenInfoLT.get());
        if (_screenInfoLB)
            root->removeChild(_screenInfoLB.get());
        _screenInfoLT = topLeft;
        _screenInfoLB = bottomLeft;
        root->addChild(topLeft.get());
        root->addChild(bottomLeft.get());
    });
    std::lock_guard<std::mutex> lock(_hudPanels->mutex);
    _hudPanels->topLeft = topLeft.get();
    _hudPanels->bottomLeft = bottomLeft.get();
}

void osgMainApp::installReadFileCallback()
{
    // One callback for the process, never freed: a pager thread of another instance may be in
    // the middle of its readImage, and the images it fetched serve every instance.
    static const osg::ref_ptr<MyReadFileCallback> callback = new MyReadFileCallback;
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (registry->getReadFileCallback() != callback.get())
        registry->setReadFileCallback(callback.get());
}

void osgMainApp::highlightLoadedModel(osg::Node* model)
{
    MarkNodeHighLight(EngineSettings::fromEnvironment().modelConfigUrl());
    osg::ref_ptr<GeovelaUtil::MarkNodeHighLightVistor> shared;
    _executor.run([&] { shared = _highLightVistor; });
    if (!shared || !model)
        return;
    // The model is not in the scene yet; the visit runs with a copy, as every cell read does,
    // so it shares no traversal state with reads in progress.
    osg::ref_ptr<GeovelaUtil::MarkNodeHighLightVistor> visitor = new GeovelaUtil::MarkNodeHighLightVistor(*shared);
    model->accept(*visitor);
}

void osgMainApp::QueryModelID(bool on)
{
    _executor.run([this, on] {
        if (on == _picking)
            return;
        _picking = on;
        if (on) {
            viewer.addEventHandler(_pickHandler.get());
            root->addChild(_pickHandler->getPickRoot());
        } else {
            _pickHandler->resetPick();
            viewer.removeEventHandler(_pickHandler.get());
            root->removeChild(_pickHandler->getPickRoot());
        }
    });
}

void osgMainApp::addCallBack(BelnorKits::PickBimArchitectureHandler::CallBack* callback)
{
    // The handler guards its own callback list.
    _pickHandler->addCallBack(callback);
}

void osgMainApp::switchModelSelector(bool on)
{
    _executor.run([this, on] {
        if (on)
            viewer.addEventHandler(_modelSelector.get());
        else
            viewer.removeEventHandler(_modelSelector.get());
    });
}

ModelSelector* osgMainApp::getModelSelector()
{
    return _modelSelector.get();
}

ProgressControl* osgMainApp::getProgressControl()
{
    ProgressControl* control = nullptr;
    _executor.run([&] { control = _progressControl.get(); });
    return control;
}

bool osgMainApp::loadProgressControl(const std::string& path, const std::string& tasks, const std::string& links)
{
    OSG_INFO << "loadProgressControl:" << std::endl;
    OSG_INFO << "path:" << path << std::endl;
    OSG_INFO << "tasks:" << tasks << std::endl;
    OSG_INFO << "ids:" << links << std::endl;
    if (path.empty() || tasks.empty() || links.empty())
        return false;

    osg::ref_ptr<osg::Node> model = GeovelaUtil::MyReadNodeFile(path);
    if (!model) {
        OSG_INFO << "readNodeFile failed!" << std::endl;
        return false;
    }
    // Built here, off the scene: nothing draws the model or the control yet.
    osg::ref_ptr<ProgressControl> control = ProgressControl::create(model.get(), tasks, links, 1, true);
    if (!control) {
        OSG_INFO << "create Progress Control failed!" << std::endl;
        return false;
    }
    buildPickIndexes(*control);
    control->infoCallback = HudPanels::binding(_hudPanels, &HudPanels::topLeft);
    control->notesCallback = HudPanels::binding(_hudPanels, &HudPanels::bottomLeft);

    _executor.run([&] {
        _progressControl = control;
        root->addChild(control.get());
    });
    OSG_INFO << "loadProgressControl done" << std::endl;
    return true;
}

bool osgMainApp::loadProgressControlTasks(const std::string& tasks, int mode)
{
    OSG_INFO << "loadProgressControlTasks:[" << tasks << "][" << mode << "]" << std::endl;
    osg::ref_ptr<ProgressControl> control = getProgressControl();
    if (!control)
        return false;
    // The control takes its own lock; playback in the render thread waits for it meanwhile.
    return control->loadTasks(tasks, mode);
}

void osgMainApp::MarkNodeHighLight(const std::string& address)
{
    osg::ref_ptr<GeovelaUtil::MarkNodeHighLightVistor> visitor = new GeovelaUtil::MarkNodeHighLightVistor;
    const EngineSettings settings = EngineSettings::fromEnvironment();
    GeovelaUtil::SimpleJsonConfig config;
    // A missing, unreachable or malformed document leaves no names: nothing is highlighted.
    config.loadJsonFile(address, settings.modelConfigConnectTimeout, settings.modelConfigTimeout);
    visitor->addHighlightNodeNames(config.getValues());

    // The pager copies the registry options when it requests a cell, in the cull traversal:
    // changed between frames, every request sees either the old visitor or the new one.
    _executor.run([&] {
        osg::ref_ptr<osgDB::Options> options = registryOptions("MarkNodeHighLight");
        GeovelaUtil::setHighLightVistor(options.get(), visitor.get());
        _highLightVistor = visitor;
    });
}

void osgMainApp::addbackground(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path, GeovelaUtil::registryReadOptions().get());
    osg::ref_ptr<osg::Camera> camera = GeovelaUtil::createBackGroundImage(image.get());
    _executor.run([&] {
        _backgroundCamera = camera;
        root->addChild(camera.get());
    });
}

void osgMainApp::addSkyBox(const std::string& folder)
{
    osg::ref_ptr<osg::Node> sky = GeovelaUtil::createSkyBox(folder);
    if (!sky)
        return;
    _executor.run([&] { root->addChild(sky.get()); });
}

BelnorKits::PickBimArchitectureHandler* osgMainApp::pickHandler() const
{
    return _pickHandler.get();
}

ScreenInfoLT* osgMainApp::topLeftPanel() const
{
    return _screenInfoLT.get();
}

ScreenInfoLB* osgMainApp::bottomLeftPanel() const
{
    return _screenInfoLB.get();
}

osg::Camera* osgMainApp::backgroundCamera() const
{
    return _backgroundCamera.get();
}

GeovelaUtil::MarkNodeHighLightVistor* osgMainApp::highLightVistor() const
{
    return _highLightVistor.get();
}

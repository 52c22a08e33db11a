#include "engine/osgMainApp.h"

#include "engine/EngineSettings.h"
#include "engine/HomeView.h"
#include "engine/RoomKeeper.h"
#include "engine/ThreadProcessors.h"
#include "kits/FPM.h"
#include "kits/IndexedIntersectionVisitor.h"
#include "util/DataFilePaths.h"
#include "util/NetworkReadOptions.h"
#include "util/ReadCancellation.h"

#include <osg/Notify>
#include <osg/VertexArrayState>
#include <osgDB/DatabasePager>
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ImagePager>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgViewer/ViewerEventHandlers>
#include <osgViewer/api/X11/GraphicsWindowX11>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// The window the engine draws into is the browser's, which resizes it at will; its size
// reaches the view only as a resize event. The context then takes the new size, which fits
// the viewports and projections of the cameras drawing into it (the HUD panels, drawn into
// the main camera's viewport, follow with it).
class WindowSizeFollower : public osgGA::GUIEventHandler {
public:
    using osgGA::GUIEventHandler::handle;
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override
    {
        if (ea.getEventType() != osgGA::GUIEventAdapter::RESIZE)
            return false;
        const int width = ea.getWindowWidth(), height = ea.getWindowHeight();
        osg::View* view = aa.asView();
        osg::GraphicsContext* context = view ? view->getCamera()->getGraphicsContext() : nullptr;
        const osg::GraphicsContext::Traits* traits = context ? context->getTraits() : nullptr;
        if (!traits || width <= 0 || height <= 0 || (traits->width == width && traits->height == height))
            return false;
        context->resized(traits->x, traits->y, width, height);
        return false;  // others (a legend) fit themselves to the same event
    }
};

// OSG's vertex array state skips re-pointing an attribute when it is given the same array
// object (by address and modified count) as last time. Once a model is replaced, the arrays
// last drawn are freed, and a new array may be allocated at the same address: its first draw
// would then use the freed array's data, and a display list compiled from it keeps that
// picture for good. Every frame therefore starts with no array remembered.
class ForgetVertexArrays : public osg::Camera::DrawCallback {
public:
    void operator()(osg::RenderInfo& renderInfo) const override
    {
        osg::State* state = renderInfo.getState();
        osg::VertexArrayState* arrays = state ? state->getCurrentVertexArrayState() : nullptr;
        if (!arrays)
            return;
        arrays->lazyDisablingOfVertexAttributes();
        arrays->applyDisablingOfVertexAttributes(*state);
        arrays->unbindVertexBufferObject();
        arrays->unbindElementBufferObject();
    }
};

// Remote files (globe tiles, models by URL) are read on the pager's network threads, one read at
// a time each, so several threads keep several reads going; the threads for local files stay as
// OpenSceneGraph counts them.
void setUpPagerThreads(osgDB::DatabasePager& pager, unsigned httpThreads)
{
    const osg::DisplaySettings* ds = osg::DisplaySettings::instance().get();
    const unsigned all = ds->getNumOfDatabaseThreadsHint(), http = ds->getNumOfHttpDatabaseThreadsHint();
    const unsigned local = all > http ? all - http : 1;
    pager.setUpThreads(local + httpThreads, httpThreads);
}

}  // namespace

osgMainApp::osgMainApp()
{
    OSG_NOTICE << "osgMainApp" << std::endl;
    // Before this engine's pager can search osgDB's data-file path list.
    GeovelaUtil::guardDataFilePathSearches();
    // Draw runs in the render thread with the rest, so scene changes made between frames never
    // race a draw in progress.
    viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    // Realising a single-threaded viewer would pin the realising thread (the render thread) to
    // the first processor, which every instance and every other such viewer would then share.
    viewer.setUseConfigureAffinity(false);

    root = new osg::Group;
    viewer.setSceneData(root.get());
    viewer.setKeyEventSetsDone(0);
    // Cell-paged models decide by their own expiry times.
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);
    setUpPagerThreads(*viewer.getDatabasePager(), unsigned(EngineSettings::fromEnvironment().pagerHttpThreads));

    osg::Light* light = viewer.getLight();
    light->setPosition(osg::Vec4(1.f, 1.f, 1.f, 0.f));
    light->setAmbient(osg::Vec4(0.5f, 0.5f, 0.5f, 1.f));
    light->setDiffuse(osg::Vec4(0.6f, 0.6f, 0.6f, 1.f));

    _switch = new osgGA::KeySwitchMatrixManipulator;
    _trackball = new osgGA::TrackballManipulator(osgGA::StandardManipulator::UPDATE_MODEL_SIZE |
                                                 osgGA::StandardManipulator::PROCESS_MOUSE_WHEEL);
    _switch->addMatrixManipulator('1', "trallball", _trackball.get());
    // The switch holds the fly-through's only reference.
    _switch->addMatrixManipulator('2', "FPM", new FPM);
    viewer.setCameraManipulator(_switch.get(), true);

    _stateSetManipulator = new osgGA::StateSetManipulator(viewer.getCamera()->getOrCreateStateSet());
    _stateSetManipulator->setKeyEventCyclePolygonMode('r');
    viewer.addEventHandler(_stateSetManipulator.get());
    _stateSetManipulator->setLightingEnabled(true);

    viewer.addEventHandler(new WindowSizeFollower);

    osg::ref_ptr<osgViewer::StatsHandler> stats = new osgViewer::StatsHandler;
    stats->setKeyEventTogglesOnScreenStats('i');
    viewer.addEventHandler(stats.get());

    createTools();
}

osgMainApp::~osgMainApp()
{
    OSG_NOTICE << "~osgMainApp" << std::endl;
    // OSG's pager cancel first flags every thread done and wakes them all, then joins only those
    // still running: one that ended in between is never joined, and its last use of a request
    // queue is unordered against the queue's end with the viewer. So the queues are emptied
    // first (no thread starts another read, so none waits longer than the read it is in), and the
    // threads are cancelled one at a time: each is still running (the others are not done) when
    // its own cancel joins it. Joining again here would join a thread twice.
    // Before any of that, the reads of every pager thread are cancelled at once: a thread inside
    // a read (a tile or a cell from a silent server) ends it now instead of at its time-outs, and
    // a build whose read ended so fetches nothing more; a thread joined waits for no read.
    std::vector<const OpenThreads::Thread*> threads;
    osgDB::DatabasePager* pager = viewer.getDatabasePager();
    for (unsigned int i = 0; pager && i < pager->getNumDatabaseThreads(); ++i)
        threads.push_back(pager->getDatabaseThread(i));
    osgDB::ImagePager* images = viewer.getImagePager();
    for (unsigned int i = 0; images && i < images->getNumImageThreads(); ++i)
        threads.push_back(images->getImageThread(i));
    GeovelaUtil::cancelReadsOnThreads(threads);
    if (pager) {
        pager->clear();
        for (unsigned int i = 0; i < pager->getNumDatabaseThreads(); ++i) {
            osgDB::DatabasePager::DatabaseThread* thread = pager->getDatabaseThread(i);
            if (thread->isRunning())
                thread->cancel();
        }
        pager->cancel();
    }
    // The image pager's cancel has the same gap: its threads too are cancelled one at a time.
    if (images) {
        for (unsigned int i = 0; i < images->getNumImageThreads(); ++i) {
            osgDB::ImagePager::ImageThread* thread = images->getImageThread(i);
            if (thread->isRunning())
                thread->cancel();
        }
        images->cancel();
    }
    // Stopped: thread objects made later may take the same addresses and read as usual.
    GeovelaUtil::forgetCancelledThreads(threads);
    releaseContextObjects();
}

void osgMainApp::releaseContextObjects()
{
    // When the viewer goes, OSG closes its context first and then, as each camera leaves the
    // closed context, releases the camera's subgraph for every context there is. Fonts and other
    // shared state also serve the views of other instances, whose render threads are drawing
    // with them. So the subgraphs are released here for this context only, while it still has its
    // state (its close deletes them), and taken off their cameras.
    osgViewer::ViewerBase::Contexts contexts;
    viewer.getContexts(contexts);
    for (osg::GraphicsContext* context : contexts) {
        osg::State* state = context->getState();
        if (!state)
            continue;
        const osg::GraphicsContext::Cameras cameras = context->getCameras();
        for (osg::Camera* camera : cameras) {
            for (unsigned int i = 0; i < camera->getNumChildren(); ++i)
                camera->getChild(i)->releaseGLObjects(state);
            camera->removeChildren(0, camera->getNumChildren());
        }
    }
}

bool osgMainApp::initViewer(WindowHandle window, unsigned int width, unsigned int height)
{
    // Without a window of its own, OSG would open a new one: refuse instead.
    osg::ref_ptr<osg::GraphicsContext> context;
    if (window != 0) {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->x = 0;
        traits->y = 0;
        traits->width = static_cast<int>(width);
        traits->height = static_cast<int>(height);
        traits->windowDecoration = false;
        traits->doubleBuffer = true;
        traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(window);
        context = osg::GraphicsContext::createGraphicsContext(traits.get());
    }
    addHudPanels();
    if (!context || !context->valid()) {
        OSG_WARN << "initViewer: no graphics context on window " << window << std::endl;
        _executor.run([this] { viewer.setDone(true); });
        return false;
    }

    // The threads OSG starts for this view (the pagers' at their first requests, and the thread
    // that realises the viewer, whose processors the first frame sets) run where the thread that
    // hands over the window may.
    const OpenThreads::Affinity processors = processorsOfThisThread();
    _executor.run([&] {
        viewer.setProcessorAffinity(processors);
        viewer.getDatabasePager()->setProcessorAffinity(processors);
        if (osgDB::ImagePager* images = viewer.getImagePager())
            for (unsigned int i = 0; i < images->getNumImageThreads(); ++i)
                images->getImageThread(i)->setProcessorAffinity(processors);

        osg::Camera* camera = viewer.getCamera();
        camera->setGraphicsContext(context.get());
        camera->setViewport(0, 0, width, height);
        camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        camera->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.0f));
        camera->setInitialDrawCallback(new ForgetVertexArrays);
        // A window of no height or width still gets a usable projection.
        const double aspect = static_cast<double>(width ? width : 1) / static_cast<double>(height ? height : 1);
        camera->setProjectionMatrixAsPerspective(30.0, aspect, 1.0, 1000.0);
        viewer.setDone(false);
    });
    return true;
}

void osgMainApp::setCachePath(std::string folder)
{
    std::string path = folder + "cache";
    if (const char* env = std::getenv("OSG_FILE_CACHE"))
        path = env;
    if (path.size() < 3)
        path = EngineSettings::fromEnvironment().defaultCacheFolder;
    OSG_NOTICE << "cache Path " << path << std::endl;

    // The registry, its options, file cache and read-file callback serve every instance of the
    // process, and the pager threads of the others may be inside them right now: what is already
    // installed for this folder stays, and nothing installed is ever freed.
    static std::mutex installMutex;
    static std::vector<osg::ref_ptr<osgDB::FileCache>> caches;
    std::lock_guard<std::mutex> lock(installMutex);
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osgDB::Options> options = registryOptions("setCachePath");
    osgDB::makeDirectory(path);
    osg::ref_ptr<osgDB::FileCache> cache = registry->getFileCache();
    if (!cache || cache->getFileCachePath() != path) {
        cache = nullptr;
        for (const osg::ref_ptr<osgDB::FileCache>& earlier : caches)
            if (earlier->getFileCachePath() == path)
                cache = earlier;
        if (!cache) {
            cache = new osgDB::FileCache(path);
            caches.push_back(cache);
        }
        registry->setFileCache(cache.get());
    }
    if (options->getFileCache() != cache.get())
        options->setFileCache(cache.get());
    const std::string optionString = "WriteImageHint=IncludeData";
    if (options->getOptionString() != optionString)
        options->setOptionString(optionString);
    installReadFileCallback();
}

osg::ref_ptr<osgDB::Options> osgMainApp::registryOptions(const char* caller)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osgDB::Options> options = registry->getOptions();
    if (!options) {
        options = new osgDB::Options;
        registry->setOptions(options.get());
        OSG_NOTICE << caller << " 创建options" << std::endl;
    }
    return options;
}

std::string osgMainApp::loadfile(std::string& path)
{
    _executor.run([this] {
        if (_model) {
            root->removeChild(_model.get());
            _model = nullptr;
        }
    });
    OSG_NOTICE << "load file " << path << std::endl;

    // Reading happens here, on the caller's thread, while frames keep coming; a model by URL
    // waits no longer than the settings allow.
    const osg::ref_ptr<osgDB::Options> options = GeovelaUtil::registryReadOptions();
    osg::ref_ptr<osg::Node> model;
    if (osgDB::getFileExtensionIncludingDot(path) == ".vbm") {
        model = osgDB::readRefNodeFile(path, options.get());
    } else if (osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path, options.get())) {
        model = makeRoomKeeper(node.get());
        if (!model) {
            model = node;
            OSG_NOTICE << "this custom model" << std::endl;
        }
    }
    if (!model) {
        OSG_NOTICE << "file no load!" << std::endl;
        return std::string();
    }

    highlightLoadedModel(model.get());
    buildPickIndexes(*model);  // here, not at the first pick in the render thread

    _executor.run([&] {
        _model = model;
        computerHomePostion();
        root->addChild(model.get());
        viewer.home();
    });
    return "文件加载成功....";
}

void osgMainApp::computerHomePostion()
{
    _executor.run([this] {
        if (!_model)
            return;
        if (std::optional<HomeView> view = homeViewFromModel(*_model))
            _switch->setHomePosition(view->eye, view->center, view->up, false);
    });
}

void osgMainApp::setHomePostion(const osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up)
{
    _executor.run([&] { _switch->setHomePosition(eye, center, up, false); });
}

void osgMainApp::home()
{
    _executor.run([this] { viewer.home(); });
}

void osgMainApp::selectManiupltor(std::string key)
{
    unsigned int index;
    if (key == "1")
        index = 0;
    else if (key == "2")
        index = 1;
    else
        return;
    _executor.run([this, index] {
        if (index < _switch->getNumMatrixManipulators())
            _switch->selectMatrixManipulator(index);
    });
}

void osgMainApp::addServerAddress(std::string address)
{
    GeovelaUtil::appendDataFilePath(address);
}

void osgMainApp::clearScene()
{
    OSG_NOTICE << "scene is clear！" << std::endl;
    _executor.run([this] { root->removeChildren(0, root->getNumChildren()); });
}

#include "plugin/Skyvue.h"

#include "engine/osgMainApp.h"
#include "fb/make_method.h"
#include "plugin/InputRelay.h"
#include "plugin/PluginFolder.h"
#include "plugin/RenderingThread.h"
#include "plugin/SkyvueAPI.h"

#include <osg/Notify>
#include <osgViewer/GraphicsWindow>

Skyvue::Skyvue()
    : pluginFolder(skyvue::plugin::pluginLibraryFolder()), app(std::make_unique<osgMainApp>()),
      scriptLink(std::make_shared<PageScriptLink>(this))
{
}

Skyvue::~Skyvue()
{
    if (m_host)
        m_host->htmlLog("执行析构Skyvue....");
    // A page may release the plug-in without taking its window back first.
    stopRendering();
    releaseEngine();
    scriptLink->withdraw();
    m_api.reset();
    if (m_host)
        m_host->freeRetainedObjects();
    notifyHandler = nullptr;
}

bool Skyvue::handleEvent(FB::PluginEvent* event, FB::PluginEventSource* source)
{
    auto* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window)
        return false;
    if (auto* e = dynamic_cast<FB::MouseDownEvent*>(event))
        return onMouseDown(e, window);
    if (auto* e = dynamic_cast<FB::MouseUpEvent*>(event))
        return onMouseUp(e, window);
    if (auto* e = dynamic_cast<FB::MouseMoveEvent*>(event))
        return onMouseMove(e, window);
    if (auto* e = dynamic_cast<FB::AttachedEvent*>(event))
        return onWindowAttached(e, window);
    if (auto* e = dynamic_cast<FB::DetachedEvent*>(event))
        return onWindowDetached(e, window);
    return false;
}

void Skyvue::onPluginReady() {}

void Skyvue::shutdown()
{
    if (m_host)
        m_host->htmlLog("窗口关闭shutdown....");
}

bool Skyvue::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*)
{
    return false;
}

bool Skyvue::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*)
{
    return false;
}

bool Skyvue::onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow*)
{
    if (event->m_Btn != FB::MouseButtonEvent::MouseButton_Left)
        return false;
    std::string script;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        script.swap(pendingScript);
    }
    if (script.empty() || !m_host)
        return false;
    try {
        m_host->evaluateJavaScript(script);
    } catch (const FB::script_error& e) {
        // The page lacks the function or it failed: report it, never throw into the event.
        m_host->htmlLog(std::string(e.what()) + ": " + script);
    }
    return false;
}

void Skyvue::setPendingScript(std::string script)
{
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingScript = std::move(script);
}

bool Skyvue::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow* window)
{
    auto* x11 = dynamic_cast<FB::PluginWindowX11*>(window);
    if (!x11)
        return false;
    // An attach over a running one starts over; after a detach the old engine is gone and a
    // new one serves this window.
    stopRendering();
    if (!app) {
        app = std::make_unique<osgMainApp>();
        // The page's globe lives on in the script object and moves into the new engine's scene.
        if (auto api = std::dynamic_pointer_cast<SkyvueAPI>(m_api))
            api->onEngineReady(app.get());
    }

    notifyHandler = new SkyvueNotifyHandler(m_host);
    SkyvueNotifyDispatcher::instance().route(notifyHandler.get());

    const unsigned width = window->getWindowWidth();
    const unsigned height = window->getWindowHeight();
    const bool hasContext =
        app->initViewer(x11->getWindow(), width ? width : kDefaultWidth, height ? height : kDefaultHeight);
    app->setCachePath(pluginFolder);
    if (osg::isNotifyEnabled(osg::NOTICE))
        osg::notify(osg::NOTICE) << "window size " << width << " " << height << std::endl;

    // Element picks reach the page through the pending script.
    postIdCallback = new PostIDCallback(scriptLink);
    app->addCallBack(postIdCallback.get());

    auto* graphicsWindow = dynamic_cast<osgViewer::GraphicsWindow*>(app->viewer.getCamera()->getGraphicsContext());
    if (!hasContext || !graphicsWindow) {
        osg::notify(osg::NOTICE) << "no graphics context on the window: nothing will be drawn" << std::endl;
        return false;
    }

    // Draw in the render thread too, so a scene change between frames never meets a draw.
    app->viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    input = std::make_shared<skyvue::plugin::InputRelay>();
    x11->setRawInputListener([relay = input](const XEvent& e) { relay->push(skyvue::plugin::fromXEvent(e)); });
    inputWindow = x11;
    renderThread = std::make_unique<RenderingThread>(&app->viewer, &app->executor(), input.get(),
                                                     graphicsWindow->getEventQueue());
    if (!renderThread->begin()) {
        osg::notify(osg::NOTICE) << "the render thread could not start" << std::endl;
        stopRendering();
    }
    return false;
}

bool Skyvue::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*)
{
    if (m_host)
        m_host->htmlLog("onWindowDetached");
    stopRendering();
    // The engine goes after its frames; the next attach makes a new one.
    releaseEngine();
    return false;
}

void Skyvue::releaseEngine()
{
    if (auto api = std::dynamic_pointer_cast<SkyvueAPI>(m_api))
        api->onEngineGoing(app.get());
    // Callbacks still held by the old engine's handlers, or by its globe, write nowhere now.
    scriptLink->withdraw();
    scriptLink = std::make_shared<PageScriptLink>(this);
    postIdCallback = nullptr;
    app.reset();
}

void Skyvue::stopRendering()
{
    if (renderThread) {
        renderThread->stop();
        renderThread.reset();
    }
    if (inputWindow) {
        inputWindow->clearRawInputListener();
        inputWindow = nullptr;
    }
    input.reset();
}

FB::JSAPIPtr Skyvue::createJSAPI()
{
    return std::make_shared<SkyvueAPI>(std::static_pointer_cast<Skyvue>(shared_from_this()), m_host);
}

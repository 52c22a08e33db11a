#pragma once

#include "fb/PluginCore.h"
#include "fb/PluginEvents.h"
#include "fb/PluginWindow.h"
#include "plugin/PageScriptLink.h"
#include "plugin/PostIDCallback.h"
#include "plugin/SkyvueNotifyHandler.h"

#include <memory>
#include <mutex>
#include <string>

class osgMainApp;
class RenderingThread;

namespace skyvue::plugin {
class InputRelay;
}

// The plug-in object: one per embedding in a page. It owns the engine, binds it to the window the
// browser attaches, runs its frames on a RenderingThread while attached, and forwards the log to
// the page console of the instance attached last.
class Skyvue : public FB::PluginCore {
public:
    // The engine's view when the browser reports no size yet.
    static constexpr unsigned kDefaultWidth = 1080;
    static constexpr unsigned kDefaultHeight = 770;

    Skyvue();
    // Also stops the frames and frees the engine when the window was never detached.
    ~Skyvue() override;

    bool handleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    void shutdown() override;
    bool isWindowless() override { return false; }

    virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);

    // The engine, or null after a detach until the next attach makes a new one. Script calls ask
    // for it on every call instead of keeping it.
    osgMainApp* getApp() const { return app.get(); }
    const std::string& getPluginFolder() const { return pluginFolder; }
    bool isRendering() const { return bool(renderThread); }

    // Page script a pick leaves for the next left-button release; any thread.
    void setPendingScript(std::string script);
    // What pick callbacks write the pending script through; withdrawn when the window or this
    // object goes, so a callback that outlives them writes nowhere.
    std::shared_ptr<PageScriptLink> pageScriptLink() const { return scriptLink; }

protected:
    FB::JSAPIPtr createJSAPI() override;

private:
    // Ends the frames and takes back the window's input; main thread.
    void stopRendering();
    // The engine is about to go: the pick bridge and the script object let go of it.
    void releaseEngine();

    std::mutex pendingMutex;  // the pick writes in the render thread, the release reads
    std::string pendingScript;
    std::string pluginFolder;
    std::unique_ptr<osgMainApp> app;
    std::shared_ptr<PageScriptLink> scriptLink;
    osg::ref_ptr<PostIDCallback> postIdCallback;
    osg::ref_ptr<SkyvueNotifyHandler> notifyHandler;
    std::unique_ptr<RenderingThread> renderThread;
    std::shared_ptr<skyvue::plugin::InputRelay> input;
    FB::PluginWindowX11* inputWindow = nullptr;
};

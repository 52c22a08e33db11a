#pragma once

#include "fb/BrowserHost.h"
#include "fb/JSAPIAuto.h"
#include "fb/PluginEventSource.h"
#include "fb/PluginWindow.h"

#include <memory>

namespace FB {

// One embedding of the plug-in in a page. The browser gives it its host, asks for its script
// object when the page first needs it, lends it a window (attach) and takes it back (detach),
// tells it to shut down, and then releases it. All on the browser's main thread.
class PluginCore : public PluginEventSink, public std::enable_shared_from_this<PluginCore> {
public:
    PluginCore();
    ~PluginCore() override;

    void SetHost(const BrowserHostPtr& host) { m_host = host; }
    const BrowserHostPtr& getHost() const { return m_host; }

    // The page's script object, made by createJSAPI on the first request.
    JSAPIPtr getRootJSAPI();

    // Attach: the plug-in observes the window's events and receives an AttachedEvent.
    void SetWindow(PluginWindow* window);
    // Detach: a DetachedEvent, then the window is forgotten.
    void ClearWindow();
    PluginWindow* GetWindow() const { return m_window; }

    bool HandleEvent(PluginEvent* event, PluginEventSource* source) override { return handleEvent(event, source); }

    virtual bool handleEvent(PluginEvent* event, PluginEventSource* source) { return false; }
    virtual void onPluginReady() {}
    // The page is about to release the plug-in.
    virtual void shutdown() {}
    virtual bool isWindowless() { return false; }

protected:
    virtual JSAPIPtr createJSAPI() = 0;

    BrowserHostPtr m_host;
    JSAPIPtr m_api;  // the script object kept for the page

private:
    PluginWindow* m_window = nullptr;
};

using PluginCorePtr = std::shared_ptr<PluginCore>;

}  // namespace FB

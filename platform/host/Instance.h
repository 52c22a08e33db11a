#pragma once

#include "fb/FactoryBase.h"
#include "fb/PluginWindow.h"
#include "host/HostBrowser.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <vector>

namespace skyvue::host {

struct InstanceOptions {
    unsigned width = 640;   // the X window's size
    unsigned height = 480;
    unsigned reportedWidth = 640;  // what the browser tells the plug-in (0 before layout)
    unsigned reportedHeight = 480;
};

// One embedding of the plug-in in the page: the plug-in object, its browser host, its window
// while attached, and the console lines it wrote.
class Instance {
public:
    Instance(int id, ::Display* display, XVisualInfo* visual, const FB::FactoryBasePtr& factory,
             const std::string& mimetype, HostBrowser::Evaluator evaluate, const InstanceOptions& options);
    // A page that closes: shut down, detach, release.
    ~Instance();

    int id() const { return m_id; }
    bool alive() const { return bool(m_plugin); }
    bool attached() const { return bool(m_window); }
    ::Window xwindow() const { return m_xwindow; }
    unsigned width() const { return m_options.width; }
    unsigned height() const { return m_options.height; }

    // Each throws std::runtime_error when the plug-in object is gone (or not attached, for detach).
    void attach();
    void detach();
    void shutdown();
    // Releases the plug-in object as it stands, attached or not.
    void destroy();
    // Resizes the X window as a browser's layout does; the plug-in hears of it through the
    // window's configure event. Throws when not attached.
    void resize(unsigned width, unsigned height);
    FB::JSAPIPtr scriptObject();
    const std::shared_ptr<HostBrowser>& browser() const { return m_browser; }

    // An X event for this instance's window, as kit events and raw input.
    bool dispatch(const XEvent& event);
    // Runs the main-thread work the plug-in queued.
    size_t pumpQueue() { return m_browser->processMainThreadQueue(); }

    const std::vector<std::string>& console() const { return m_console; }

private:
    void writeConsole(const std::string& text);

    const int m_id;
    ::Display* m_display;
    XVisualInfo* m_visual;
    InstanceOptions m_options;
    std::shared_ptr<HostBrowser> m_browser;
    FB::PluginCorePtr m_plugin;
    FB::JSAPIPtr m_api;  // the page keeps its script object beyond the plug-in object
    ::Window m_xwindow = 0;
    std::unique_ptr<FB::PluginWindowX11> m_window;
    std::vector<std::string> m_console;
};

}  // namespace skyvue::host

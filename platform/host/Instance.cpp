/*
 * Owns one embedding of the plug-in: the plug-in object the factory made, the HostBrowser it talks
 * to, and, while attached, an X window wrapped as the kit's plug-in window. attach and detach
 * create and tear down that window around SetWindow and ClearWindow. dispatch turns X events for
 * the window into raw input and kit mouse events. The destructor runs the page-closing sequence,
 * and logs any exception instead of letting it escape.
 */
#include "host/Instance.h"

#include "host/Display.h"
#include "host/FrameCounter.h"

#include <iostream>
#include <stdexcept>

namespace skyvue::host {

namespace {

// Buttons other than 1 to 3, such as wheel buttons 4 and 5, become MouseButton_None. They still
// reach the plug-in as raw input.
FB::MouseButtonEvent::MouseButton kitButton(unsigned xbutton)
{
    switch (xbutton) {
    case Button1: return FB::MouseButtonEvent::MouseButton_Left;
    case Button2: return FB::MouseButtonEvent::MouseButton_Middle;
    case Button3: return FB::MouseButtonEvent::MouseButton_Right;
    default: return FB::MouseButtonEvent::MouseButton_None;
    }
}

}  // namespace

Instance::Instance(int id, ::Display* display, XVisualInfo* visual, const FB::FactoryBasePtr& factory,
                   const std::string& mimetype, HostBrowser::Evaluator evaluate, const InstanceOptions& options)
    : m_id(id), m_display(display), m_visual(visual), m_options(options)
{
    // Console text written through the host lands in this instance's m_console and on stdout,
    // tagged with its id.
    m_browser = std::make_shared<HostBrowser>(std::move(evaluate),
                                              [this](const std::string& text) { writeConsole(text); });
    m_plugin = factory->createPlugin(mimetype);
    if (!m_plugin)
        throw std::runtime_error("the factory made no plug-in for " + mimetype);
    m_plugin->SetHost(m_browser);
}

Instance::~Instance()
{
    // Order matters: the plug-in shuts down before its window is cleared, and is released before
    // the X window goes.
    try {
        if (m_plugin) {
            m_plugin->shutdown();
            if (m_window)
                detach();
            destroy();
        }
        // This runs when the plug-in object was destroyed while still attached, leaving the window
        // without a plug-in.
        if (m_window) {
            m_window.reset();
            XDestroyWindow(m_display, m_xwindow);
            FrameCounter::forget(m_xwindow);
        }
        m_browser->processMainThreadQueue();
        // m_api can outlive the plug-in object, so its event sink is detached here even after
        // destroy().
        if (m_api)
            m_api->detachEventSink();
        m_browser->freeRetainedObjects();
        m_browser->shutdown();
    } catch (const std::exception& e) {
        std::cerr << "closing instance " << m_id << ": " << e.what() << std::endl;
    }
}

void Instance::attach()
{
    if (!m_plugin)
        throw std::runtime_error("the plug-in object is gone");
    if (m_window)
        throw std::runtime_error("already attached");
    // createPluginWindow waits until the window is mapped. The kit window is then told the
    // reported size, which can differ from the real one (0 before layout).
    m_xwindow = createPluginWindow(m_display, m_visual, m_options.width, m_options.height);
    m_window = std::make_unique<FB::PluginWindowX11>(m_xwindow, m_options.reportedWidth, m_options.reportedHeight);
    m_plugin->SetWindow(m_window.get());
}

void Instance::detach()
{
    if (!m_plugin)
        throw std::runtime_error("the plug-in object is gone");
    if (!m_window)
        throw std::runtime_error("not attached");
    // ClearWindow runs before the X window is destroyed. XSync makes the server process the
    // destroy. FrameCounter::forget comes last, once nothing swaps on the window, so the next
    // window to take the slot starts counting at 0.
    m_plugin->ClearWindow();
    m_window.reset();
    XDestroyWindow(m_display, m_xwindow);
    XSync(m_display, False);
    FrameCounter::forget(m_xwindow);
    m_xwindow = 0;
}

void Instance::shutdown()
{
    if (!m_plugin)
        throw std::runtime_error("the plug-in object is gone");
    m_plugin->shutdown();
}

void Instance::destroy()
{
    if (!m_plugin)
        throw std::runtime_error("the plug-in object is gone");
    m_plugin.reset();
}

void Instance::resize(unsigned width, unsigned height)
{
    if (!m_window)
        throw std::runtime_error("not attached");
    if (width == 0 || height == 0)
        throw std::runtime_error("a window needs a width and a height");
    XResizeWindow(m_display, m_xwindow, width, height);
    XSync(m_display, False);
    // The stored size is what captures and pixel bounds use, so they cover the new area.
    m_options.width = width;
    m_options.height = height;
}

FB::JSAPIPtr Instance::scriptObject()
{
    // The script object is fetched once and cached. After destroy() it keeps being returned, and
    // only a first request made after destroy throws.
    if (!m_api) {
        if (!m_plugin)
            throw std::runtime_error("the plug-in object is gone");
        m_api = m_plugin->getRootJSAPI();
    }
    return m_api;
}

bool Instance::dispatch(const XEvent& event)
{
    // Returning false lets the page offer the event to the next instance.
    if (!m_window || event.xany.window != m_xwindow)
        return false;
    // Every event goes in as raw input first. Only button and motion events also become kit
    // events, so keys reach the plug-in only as raw input.
    m_window->deliverRawInput(event);
    switch (event.type) {
    case ButtonPress: {
        FB::MouseDownEvent down(kitButton(event.xbutton.button), event.xbutton.x, event.xbutton.y);
        m_window->SendEvent(&down);
        break;
    }
    case ButtonRelease: {
        FB::MouseUpEvent up(kitButton(event.xbutton.button), event.xbutton.x, event.xbutton.y);
        m_window->SendEvent(&up);
        break;
    }
    case MotionNotify: {
        FB::MouseMoveEvent move(event.xmotion.x, event.xmotion.y);
        m_window->SendEvent(&move);
        break;
    }
    default:
        break;
    }
    return true;
}

void Instance::writeConsole(const std::string& text)
{
    std::string line = text;
    // One trailing newline is dropped, so "done\n" is stored as "done".
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    m_console.push_back(line);
    std::cout << "[" << m_id << "] " << line << std::endl;
}

}  // namespace skyvue::host

#pragma once

#include "fb/PluginEventSource.h"

#include <cstdint>
#include <functional>

// Xlib's event type, without Xlib's macros in every user of this header.
union _XEvent;
typedef union _XEvent XEvent;

namespace FB {

// The window the browser lends the plug-in.
class PluginWindow : public PluginEventSource {
public:
    // The size the browser reports for the plug-in's area; may be 0 before layout.
    virtual uint32_t getWindowWidth() const = 0;
    virtual uint32_t getWindowHeight() const = 0;
};

// An X11 window. The browser owns its input (only one client may take button presses on a
// window), so it hands every raw X event on to a listener the plug-in may register.
class PluginWindowX11 : public PluginWindow {
public:
    using XWindowId = unsigned long;
    using RawInputListener = std::function<void(const XEvent&)>;

    PluginWindowX11(XWindowId window, uint32_t width, uint32_t height);

    XWindowId getWindow() const { return m_window; }
    uint32_t getWindowWidth() const override { return m_width; }
    uint32_t getWindowHeight() const override { return m_height; }
    void setWindowSize(uint32_t width, uint32_t height);

    // One listener at a time; main thread.
    void setRawInputListener(RawInputListener listener);
    void clearRawInputListener();
    bool hasRawInputListener() const { return bool(m_listener); }

    // The browser's side: a raw event for this window.
    void deliverRawInput(const XEvent& event) const;

private:
    XWindowId m_window;
    uint32_t m_width;
    uint32_t m_height;
    RawInputListener m_listener;
};

}  // namespace FB

/*
 * Stores an X11 plug-in window's id and reported size, and forwards raw X events to at most one
 * registered listener. Setting a new listener replaces the old one.
 */
#include "fb/PluginWindow.h"

#include <X11/Xlib.h>

namespace FB {

PluginWindowX11::PluginWindowX11(XWindowId window, uint32_t width, uint32_t height)
    : m_window(window), m_width(width), m_height(height)
{
}

void PluginWindowX11::setWindowSize(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
}

void PluginWindowX11::setRawInputListener(RawInputListener listener)
{
    m_listener = std::move(listener);
}

void PluginWindowX11::clearRawInputListener()
{
    m_listener = nullptr;
}

void PluginWindowX11::deliverRawInput(const XEvent& event) const
{
    // With no listener registered the event is ignored.
    if (m_listener)
        m_listener(event);
}

}  // namespace FB

/*
 * Manages one plug-in instance's lazily made script object and its single window, sending attach
 * and detach events as the window changes.
 */
#include "fb/PluginCore.h"

namespace FB {

PluginCore::PluginCore() = default;

PluginCore::~PluginCore()
{
    if (m_window)
        m_window->DetachObserver(this);
}

JSAPIPtr PluginCore::getRootJSAPI()
{
    // The object is made once and kept in m_api, so later requests return the same object.
    if (!m_api)
        m_api = createJSAPI();
    return m_api;
}

void PluginCore::SetWindow(PluginWindow* window)
{
    if (m_window == window)
        return;
    // Switching windows detaches from the old one first, so it gets its DetachedEvent before the
    // new one gets an AttachedEvent.
    if (m_window)
        ClearWindow();
    m_window = window;
    if (!window)
        return;
    // Observing before sending lets this plug-in receive its own AttachedEvent through
    // HandleEvent.
    window->AttachObserver(this);
    AttachedEvent attached;
    window->SendEvent(&attached);
}

void PluginCore::ClearWindow()
{
    if (!m_window)
        return;
    PluginWindow* window = m_window;
    DetachedEvent detached;
    // The event is sent while still observing, so the plug-in sees its own DetachedEvent.
    window->SendEvent(&detached);
    window->DetachObserver(this);
    m_window = nullptr;
}

}  // namespace FB

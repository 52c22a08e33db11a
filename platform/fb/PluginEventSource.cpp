/*
 * Keeps a window's observer list free of duplicates and offers each event to the observers in
 * attach order until one handles it.
 */
#include "fb/PluginEventSource.h"

#include <algorithm>

namespace FB {

void PluginEventSource::AttachObserver(PluginEventSink* sink)
{
    if (std::find(m_observers.begin(), m_observers.end(), sink) == m_observers.end())
        m_observers.push_back(sink);
}

void PluginEventSource::DetachObserver(PluginEventSink* sink)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), sink), m_observers.end());
}

bool PluginEventSource::SendEvent(PluginEvent* event)
{
    // An observer may detach itself while handling the event.
    std::vector<PluginEventSink*> observers = m_observers;
    // Observers attached while the event is being sent do not get this event, because the loop
    // walks a copy.
    for (PluginEventSink* sink : observers)
        if (sink->HandleEvent(event, this))
            return true;
    return false;
}

}  // namespace FB

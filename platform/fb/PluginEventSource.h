#pragma once

#include "fb/PluginEvents.h"

#include <vector>

namespace FB {

class PluginEventSource;

class PluginEventSink {
public:
    virtual ~PluginEventSink() = default;
    // True when the event was handled.
    virtual bool HandleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};

// Something that sends events to the plug-in: its window. Main thread only.
class PluginEventSource {
public:
    virtual ~PluginEventSource() = default;

    void AttachObserver(PluginEventSink* sink);
    void DetachObserver(PluginEventSink* sink);

    // Offers the event to each observer until one handles it.
    bool SendEvent(PluginEvent* event);

private:
    std::vector<PluginEventSink*> m_observers;
};

}  // namespace FB

#pragma once

#include "fb/BrowserHost.h"

#include <osg/Notify>
#include <osg/observer_ptr>

#include <mutex>

// Forwards an instance's log lines to its page console: NOTICE and INFO, nothing else.
class SkyvueNotifyHandler : public osg::NotifyHandler {
public:
    explicit SkyvueNotifyHandler(FB::BrowserHostPtr host);
    void notify(osg::NotifySeverity severity, const char* message) override;

    // Whether a line of this severity reaches the page.
    static bool forwards(osg::NotifySeverity severity);

private:
    FB::BrowserHostPtr host;
};

// OpenSceneGraph's process-wide notify handler, installed once: every thread's lines go to the
// handler of the most recently attached instance that still lives, and are dropped when there
// is none. Replacing OSG's handler at each attach instead would free a handler other threads may
// be writing through.
class SkyvueNotifyDispatcher : public osg::NotifyHandler {
public:
    // The dispatcher, installed on the first call.
    static SkyvueNotifyDispatcher& instance();

    // From now on lines go to handler (observed, not held).
    void route(SkyvueNotifyHandler* handler);

    void notify(osg::NotifySeverity severity, const char* message) override;

private:
    SkyvueNotifyDispatcher() = default;

    std::mutex mutex;
    osg::observer_ptr<SkyvueNotifyHandler> current;
};

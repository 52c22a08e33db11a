#include "plugin/SkyvueNotifyHandler.h"

SkyvueNotifyHandler::SkyvueNotifyHandler(FB::BrowserHostPtr host) : host(std::move(host)) {}

bool SkyvueNotifyHandler::forwards(osg::NotifySeverity severity)
{
    return severity == osg::NOTICE || severity == osg::INFO;
}

void SkyvueNotifyHandler::notify(osg::NotifySeverity severity, const char* message)
{
    if (forwards(severity) && host)
        host->htmlLog(message);
}

SkyvueNotifyDispatcher& SkyvueNotifyDispatcher::instance()
{
    // OSG keeps its own reference; this one keeps it for the process as well.
    static osg::ref_ptr<SkyvueNotifyDispatcher> dispatcher = [] {
        osg::ref_ptr<SkyvueNotifyDispatcher> d = new SkyvueNotifyDispatcher;
        osg::setNotifyHandler(d.get());
        return d;
    }();
    return *dispatcher;
}

void SkyvueNotifyDispatcher::route(SkyvueNotifyHandler* handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    current = handler;
}

void SkyvueNotifyDispatcher::notify(osg::NotifySeverity severity, const char* message)
{
    osg::ref_ptr<SkyvueNotifyHandler> target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current.lock(target);
    }
    // Called without the lock: the handler only queues the line for the main thread.
    if (target)
        target->notify(severity, message);
}

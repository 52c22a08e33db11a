#pragma once

#include "fb/variant.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace FB {

// The browser as one plug-in instance sees it: the page's script, its console, and the main
// thread's work queue. Made on the browser's main thread, which it takes as its main thread.
class BrowserHost : public std::enable_shared_from_this<BrowserHost> {
public:
    BrowserHost();
    virtual ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Runs script text in the page, on the main thread, and returns its value. A failure raises
    // script_error("Error executing JavaScript code").
    virtual variant evaluateJavaScript(const std::string& script) = 0;

    // Writes a line to the page console. Any thread; the line is written on the main thread, in
    // the order of the calls.
    void htmlLog(const std::string& text);

    // Queues work for the main thread. Any thread, never waits; false once the host is shut down.
    bool ScheduleOnMainThread(std::function<void()> job);

    // The browser's event loop runs the queued work here, on the main thread; returns how many
    // jobs ran. Work queued meanwhile waits for the next call.
    size_t processMainThreadQueue();

    bool isMainThread() const;

    // Lets go of the page objects held for the plug-in.
    virtual void freeRetainedObjects() {}

    // The page is going: queued work is dropped and new work refused.
    void shutdown();
    bool isShutDown() const;

protected:
    // Writes one console line; main thread.
    virtual void writeConsole(const std::string& text) = 0;

private:
    const std::thread::id m_mainThread;
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_shutDown = false;
};

using BrowserHostPtr = std::shared_ptr<BrowserHost>;

}  // namespace FB

/*
 * Implements the host's main-thread work queue. Any thread appends jobs under a mutex, and the
 * main thread drains them in batches. Shutdown sets a flag under the same mutex, so later
 * scheduling fails and whatever is queued is dropped. Console lines from htmlLog travel through
 * the same queue.
 */
#include "fb/BrowserHost.h"

#include <iostream>

namespace FB {

BrowserHost::BrowserHost() : m_mainThread(std::this_thread::get_id()) {}

BrowserHost::~BrowserHost() = default;

void BrowserHost::htmlLog(const std::string& text)
{
    // Weak: a line still queued when the host goes is simply not written.
    std::weak_ptr<BrowserHost> weak = weak_from_this();
    ScheduleOnMainThread([weak, text] {
        if (auto self = weak.lock())
            self->writeConsole(text);
    });
}

bool BrowserHost::ScheduleOnMainThread(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutDown)
        return false;
    m_queue.push_back(std::move(job));
    return true;
}

size_t BrowserHost::processMainThreadQueue()
{
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping the whole queue out releases the lock before any job runs, so a job may
        // schedule more work without deadlock. That work waits for the next call.
        jobs.swap(m_queue);
    }
    for (auto& job : jobs) {
        // Only std::exception is caught. After a logged failure the rest of the batch still runs.
        try {
            job();
        } catch (const std::exception& e) {
            std::cerr << "main-thread job failed: " << e.what() << std::endl;
        }
    }
    return jobs.size();
}

bool BrowserHost::isMainThread() const
{
    return std::this_thread::get_id() == m_mainThread;
}

void BrowserHost::shutdown()
{
    // dropped is declared before the lock guard, so the guard unlocks first and the dropped jobs
    // are destroyed outside the mutex.
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutDown = true;
    dropped.swap(m_queue);
}

bool BrowserHost::isShutDown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shutDown;
}

}  // namespace FB

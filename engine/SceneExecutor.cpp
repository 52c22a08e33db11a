/*
 * Runs closures posted from other threads on the bound render thread, blocking each poster until
 * its task is marked finished. One mutex guards the queue, the bound id and the reserved flag.
 * Queued tasks are swapped out under the lock and run outside it, and all waiters share one
 * condition variable.
 */
#include "engine/SceneExecutor.h"

// The waiting poster and whoever runs the task share it; finished is written and read only under
// _mutex.
struct SceneExecutor::Task {
    std::function<void()> fn;
    std::exception_ptr error;
    bool finished = false;
};

SceneExecutor::~SceneExecutor()
{
    unbindRenderThread();
}

void SceneExecutor::run(std::function<void()> fn)
{
    auto task = std::make_shared<Task>();
    {
        std::unique_lock<std::mutex> lock(_mutex);
        const std::thread::id self = std::this_thread::get_id();
        // While reserved but not yet bound, _renderThread is the default id, which no running
        // thread has, so every caller queues.
        if (_reserved && _renderThread != self) {
            task->fn = std::move(fn);
            _queue.push_back(task);
            // The predicate covers spurious wake-ups and notifications meant for other tasks
            // sharing _done.
            _done.wait(lock, [&] { return task->finished; });
            if (task->error)
                std::rethrow_exception(task->error);
            return;
        }
    }
    fn();
}

void SceneExecutor::runTasks(std::deque<std::shared_ptr<Task>>& tasks)
{
    // Closures run without the lock held, so they may call run() themselves (inline).
    for (auto& task : tasks) {
        try {
            task->fn();
        } catch (...) {
            task->error = std::current_exception();
        }
        // Destroys the closure and its captures here, before finished lets the poster return and
        // drop what they refer to.
        task->fn = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            task->finished = true;
        }
        // notify_all, because every waiter shares one condition variable and only the finished
        // task's poster stops waiting.
        _done.notify_all();
    }
}

void SceneExecutor::runPending()
{
    std::deque<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        tasks.swap(_queue);
    }
    runTasks(tasks);
}

void SceneExecutor::reserveForRenderThread()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _reserved = true;
}

void SceneExecutor::bindRenderThread()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _renderThread = std::this_thread::get_id();
    _reserved = true;
}

void SceneExecutor::unbindRenderThread()
{
    std::deque<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _renderThread = std::thread::id();
        _reserved = false;
        tasks.swap(_queue);
    }
    runTasks(tasks);
}

bool SceneExecutor::hasRenderThread() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reserved;
}

bool SceneExecutor::onRenderThread() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _renderThread == std::this_thread::get_id();
}

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Hands scene changes from any thread to the thread that runs the frames.
//
// While a render thread is bound, run() queues the closure and waits until the render loop
// has run it between two frames (runPending()); the closure's exception, if any, is rethrown
// to the caller. Without a bound render thread, or when called from the render thread itself,
// run() runs the closure inline. The render thread never waits for anybody.
class SceneExecutor {
public:
    SceneExecutor() = default;
    SceneExecutor(const SceneExecutor&) = delete;
    SceneExecutor& operator=(const SceneExecutor&) = delete;
    ~SceneExecutor();

    // Runs fn on the render thread (waiting for it) or inline, see above.
    void run(std::function<void()> fn);

    // Runs every closure queued so far, in the order they were posted. Called by the render
    // loop between frames; closures posted while it runs wait for the next call.
    void runPending();

    // Called by whoever starts the render thread, before starting it: from now on run() from any
    // other thread queues for the render thread, so nothing runs inline while the thread is
    // starting up and binds itself.
    void reserveForRenderThread();
    // The calling thread becomes the render thread.
    void bindRenderThread();
    // No render thread any more: runs what is still queued (on the calling thread) so that no
    // caller waits forever; later run() calls run inline.
    void unbindRenderThread();

    // Bound, or reserved for a render thread that is starting.
    bool hasRenderThread() const;
    bool onRenderThread() const;

private:
    struct Task;
    void runTasks(std::deque<std::shared_ptr<Task>>& tasks);

    mutable std::mutex _mutex;
    std::condition_variable _done;
    std::deque<std::shared_ptr<Task>> _queue;
    std::thread::id _renderThread;   // default id: none bound (yet)
    bool _reserved = false;          // a render thread is bound or starting
};

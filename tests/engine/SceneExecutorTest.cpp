/*
 * Tests how SceneExecutor::run dispatches closures. With no render thread bound or reserved, run
 * executes the closure inline on the calling thread. Once a thread has called bindRenderThread, or
 * a slot is held by reserveForRenderThread, closures from other threads are queued and executed on
 * the render thread when it calls runPending. The caller blocks until its closure is done and sees
 * its results and exceptions. unbindRenderThread runs whatever is still queued and returns the
 * executor to inline mode. RenderLoop binds, pumps runPending about every millisecond until
 * stopped, then unbinds.
 */
#include "engine/SceneExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A render loop on a thread of its own, as the plug-in runs one.
class RenderLoop {
public:
    // The constructor returns only after the thread has bound, so a test's first run already finds
    // a render thread instead of running inline on the test thread.
    explicit RenderLoop(SceneExecutor& executor) : _executor(executor)
    {
        _thread = std::thread([this] {
            _executor.bindRenderThread();
            // _id is written before the atomic _bound is set, and the constructor waits on _bound,
            // so id() read after construction sees the render thread's id.
            _id = std::this_thread::get_id();
            _bound = true;
            while (!_stop) {
                _executor.runPending();
                // The 1 ms sleep keeps the loop from spinning, so a queued closure may wait up to
                // about that long before runPending picks it up.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // stop(false) leaves the executor bound after this thread ends; the default unbinds,
            // which also drains anything still queued.
            if (_unbindAtEnd)
                _executor.unbindRenderThread();
        });
        while (!_bound)
            std::this_thread::yield();
    }
    // Stopping and joining here ensures the thread, whose lambda captures this, never outlives the
    // object.
    ~RenderLoop() { stop(); }
    void stop(bool unbind = true)
    {
        // _unbindAtEnd is stored before _stop so that the loop, once it sees _stop, also sees the
        // chosen unbind setting.
        _unbindAtEnd = unbind;
        _stop = true;
        // The joinable check lets stop be called explicitly and then again by the destructor.
        if (_thread.joinable())
            _thread.join();
    }
    std::thread::id id() const { return _id; }

private:
    SceneExecutor& _executor;
    std::thread _thread;
    std::thread::id _id;
    // These flags are atomics because one thread writes them while the other polls them.
    std::atomic<bool> _bound{false}, _stop{false}, _unbindAtEnd{true};
};

}  // namespace

TEST(SceneExecutor, WithoutRenderThreadRunsInlineOnTheCaller)
{
    SceneExecutor executor;
    std::thread::id ranOn;
    executor.run([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(executor.hasRenderThread());
}

TEST(SceneExecutor, BoundRenderThreadRunsClosuresAndCallerSeesTheResult)
{
    SceneExecutor executor;
    RenderLoop loop(executor);
    std::thread::id ranOn;
    int result = 0;
    // run returns only after the closure has finished on the render thread, so reading the plain
    // variables afterwards needs no further synchronisation.
    executor.run([&] {
        ranOn = std::this_thread::get_id();
        result = 42;
    });
    EXPECT_EQ(ranOn, loop.id());
    EXPECT_EQ(result, 42);
}

TEST(SceneExecutor, ClosureCallingRunOnTheRenderThreadRunsInline)
{
    SceneExecutor executor;
    RenderLoop loop(executor);
    std::thread::id inner;
    // The inner run is issued from the render thread itself. It must run inline there, because
    // queueing it would leave the thread waiting on its own queue.
    executor.run([&] { executor.run([&] { inner = std::this_thread::get_id(); }); });
    EXPECT_EQ(inner, loop.id());
}

TEST(SceneExecutor, ExceptionReachesTheCaller)
{
    SceneExecutor executor;
    RenderLoop loop(executor);
    // The exception is thrown on the render thread and rethrown from run in the caller. The run
    // that follows shows the executor still serves closures afterwards.
    EXPECT_THROW(executor.run([] { throw std::runtime_error("scene"); }), std::runtime_error);
    int after = 0;
    executor.run([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(SceneExecutor, ClosuresFromOneCallerRunInOrderAmongOthers)
{
    SceneExecutor executor;
    RenderLoop loop(executor);
    std::vector<int> seen;   // touched only by the render thread
    std::vector<std::thread> callers;
    std::vector<std::vector<int>> perCaller(4);
    // Four callers each queue 50 closures. perCaller[c] is only touched by closures on the render
    // thread, one at a time, so it needs no lock. Only the order within each caller is checked,
    // not how callers interleave.
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i)
                executor.run([&, c, i] { perCaller[c].push_back(i); });
        });
    for (auto& t : callers)
        t.join();
    for (const auto& list : perCaller) {
        ASSERT_EQ(list.size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(list[i], i);
    }
}

// This render thread binds but never calls runPending, so the callers stay blocked until
// unbindRenderThread runs their queued closures.
TEST(SceneExecutor, UnbindRunsWhatIsQueuedSoNoCallerWaitsForever)
{
    SceneExecutor executor;
    std::atomic<bool> bound{false}, release{false};
    // A render thread that binds, then stops pumping without ever calling runPending again.
    std::thread render([&] {
        executor.bindRenderThread();
        bound = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        executor.unbindRenderThread();
    });
    while (!bound)
        std::this_thread::yield();

    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] { executor.run([&] { ++done; }); });
    // The 50 ms wait gives the callers time to queue. A count still at 0 shows they queued rather
    // than ran inline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0);   // queued, waiting for the render thread
    release = true;
    for (auto& t : callers)
        t.join();
    render.join();
    EXPECT_EQ(done.load(), 3);

    // Unbound again: inline.
    std::thread::id ranOn;
    // After unbinding, hasRenderThread is false again and run executes on the caller.
    executor.run([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Between the start of a render thread and its binding, closures from other threads wait for it
// rather than run inline while it may already be drawing.
TEST(SceneExecutor, ReservedForAStartingRenderThreadQueues)
{
    SceneExecutor executor;
    // Reserving makes hasRenderThread true before any thread has bound, so the caller below queues
    // instead of running inline.
    executor.reserveForRenderThread();
    EXPECT_TRUE(executor.hasRenderThread());
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread caller([&] {
        executor.run([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());  // queued, waiting for the render thread to come
    std::thread::id renderId;
    std::thread render([&] {
        renderId = std::this_thread::get_id();
        // The render thread binds only after the closure is already queued. The closure still
        // reaches it through runPending, and run executes it on this thread.
        executor.bindRenderThread();
        while (!ran)
            executor.runPending();
        executor.unbindRenderThread();
    });
    caller.join();
    render.join();
    EXPECT_EQ(ranOn, renderId);
    // Unbinding clears the reservation too, leaving no render thread.
    EXPECT_FALSE(executor.hasRenderThread());
}

#include "plugin/RenderingThread.h"

#include "engine/SceneExecutor.h"
#include "engine/ThreadProcessors.h"
#include "plugin/InputRelay.h"

#include <limits>

RenderingThread::RenderingThread(osgViewer::ViewerBase* viewer, SceneExecutor* executor,
                                 skyvue::plugin::InputRelay* input, osgGA::EventQueue* events)
    : viewer(viewer), executor(executor), input(input), events(events)
{
}

RenderingThread::~RenderingThread()
{
    stop();
}

bool RenderingThread::begin()
{
    // Script calls made while the thread starts up wait for its first frames instead of
    // changing the scene on the caller's thread as the thread begins to draw it.
    if (executor)
        executor->reserveForRenderThread();
    // Started without processors of its own, it would run on every processor of the machine.
    setProcessorAffinity(processorsOfThisThread());
    started = start() == 0;
    if (!started && executor)
        executor->unbindRenderThread();
    return started;
}

void RenderingThread::stop()
{
    stopRequested = true;
    // Joined even when the loop has already ended, so the thread's resources go too.
    if (started)
        join();
    started = false;
}

void RenderingThread::run()
{
    if (!viewer) {
        if (executor)
            executor->unbindRenderThread();
        return;
    }
    if (executor)
        executor->bindRenderThread();
    // The first frame always runs: it realises the viewer on the window's context.
    do {
        if (executor)
            executor->runPending();
        if (input && events)
            input->drainInto(*events);
        viewer->frame(std::numeric_limits<double>::max());
        ++frameCount;
    } while (!stopRequested && !viewer->done());
    // Work posted from now on runs on the caller's thread again.
    if (executor)
        executor->unbindRenderThread();
}

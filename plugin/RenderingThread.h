#pragma once

#include <OpenThreads/Thread>
#include <osg/ref_ptr>
#include <osgGA/EventQueue>
#include <osgViewer/ViewerBase>

#include <atomic>

class SceneExecutor;

namespace skyvue::plugin {
class InputRelay;
}

// Runs one instance's frames back to back until stopped. Between two frames it runs the script
// work posted to the engine's executor and hands the window's input to the viewer. It never
// waits for the main thread; the main thread stops it and joins it before the engine goes.
class RenderingThread : public OpenThreads::Thread {
public:
    RenderingThread(osgViewer::ViewerBase* viewer, SceneExecutor* executor, skyvue::plugin::InputRelay* input,
                    osgGA::EventQueue* events);
    // Stops and joins the thread.
    ~RenderingThread() override;

    // Starts the thread; false when it cannot.
    bool begin();

    void run() override;

    // Asks the loop to end after the frame in progress and waits until the thread has ended.
    void stop();

    // Frames completed so far.
    unsigned long frames() const { return frameCount.load(); }

private:
    osgViewer::ViewerBase* viewer;
    SceneExecutor* executor;
    skyvue::plugin::InputRelay* input;
    osg::ref_ptr<osgGA::EventQueue> events;
    bool started = false;  // main thread only
    std::atomic<bool> stopRequested{false};
    std::atomic<unsigned long> frameCount{0};
};

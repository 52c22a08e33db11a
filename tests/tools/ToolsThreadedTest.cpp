// Script calls on the tools from the main thread while a render thread runs frames back to
// back, as the plug-in runs them: every call keeps its meaning and no frame sees a half change.
#include "EngineRig.h"

#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace toolstest;
using skyvue::test::makeTempDir;

namespace {

// The plug-in's render loop in a thread of its own.
class RenderThread {
public:
    explicit RenderThread(osgMainApp& engine) : _engine(engine)
    {
        _thread = std::thread([this] {
            _engine.executor().bindRenderThread();
            while (!_stop) {
                _engine.executor().runPending();
                _engine.viewer.frame();
                ++_frames;
            }
            _engine.executor().unbindRenderThread();
        });
    }
    ~RenderThread()
    {
        _stop = true;
        _thread.join();
    }
    // Waits (yielding) until the loop has run n more frames.
    void waitFrames(int n)
    {
        const int target = _frames + n;
        while (_frames < target)
            std::this_thread::yield();
    }

private:
    osgMainApp& _engine;
    std::atomic<bool> _stop{false};
    std::atomic<int> _frames{0};
    std::thread _thread;
};

class RecordingCallBack : public BelnorKits::PickBimArchitectureHandler::CallBack {
public:
    bool onPick(int id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(id);
        return true;
    }
    std::vector<int> picked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
    std::mutex mutex;
    std::vector<int> ids;
};

}  // namespace

TEST(ToolsThreaded, ScriptCallsWhileFramesRun)
{
    const std::string dir = makeTempDir("tools-threaded");
    const std::string model = writeRowModel(dir, {{"Wall [1]", kRed}, {"Door [2]", kRed}});
    ASSERT_FALSE(model.empty());
    skyvue::test::HttpTestServer server;
    server.serveBody("/doors.json", R"({"Door [2]": 1})", "application/json");

    // Playback follows the test's clock, not the time the frames happen to take; it outlives
    // the engine and its schedule.
    std::atomic<double> clockSeconds{0.0};
    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    osgMainApp& engine = rig.engine;
    osg::ref_ptr<RecordingCallBack> callback = new RecordingCallBack;
    engine.addCallBack(callback.get());
    {
        RenderThread render(engine);
        std::string path = model;
        ASSERT_FALSE(engine.loadfile(path).empty());
        engine.MarkNodeHighLight(server.url("/doors.json"));
        engine.QueryModelID(true);
        engine.switchModelSelector(true);
        ASSERT_TRUE(engine.loadProgressControl(model, R"([{"wbs": "1", "notes": "walls",
            "startP": "2017-03-01", "finishP": "2017-03-10"}])", R"({"1": [1]})"));
        ProgressControl* control = engine.getProgressControl();
        ASSERT_NE(control, nullptr);
        control->setClock([&clockSeconds] { return clockSeconds.load(); });
        control->setSpeed(50);
        control->start();
        EXPECT_TRUE(engine.loadProgressControlTasks(R"([{"wbs": "1", "notes": "walls again"}])", 1));
        clockSeconds = 0.1;  // five days at 50 days a second
        engine.addbackground(dir + "missing.png");
        engine.addSkyBox(dir + "no-sky/");
        render.waitFrames(3);

        // A click fed from this thread is handled in the render thread.
        auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(engine.viewer.getCamera()->getGraphicsContext());
        window->getEventQueue()->mouseMotion(EngineRig::kWidth / 2, EngineRig::kHeight / 2);
        window->getEventQueue()->mouseButtonPress(EngineRig::kWidth / 2, EngineRig::kHeight / 2, 1);
        window->getEventQueue()->mouseButtonRelease(EngineRig::kWidth / 2, EngineRig::kHeight / 2, 1);
        render.waitFrames(3);
        EXPECT_EQ(callback->picked(), std::vector<int>{1});
        EXPECT_EQ(engine.getModelSelector()->getSelects(), std::vector<std::string>{"1"});

        engine.QueryModelID(false);
        engine.switchModelSelector(false);
        engine.selectManiupltor("2");
        render.waitFrames(2);
        engine.clearScene();
        render.waitFrames(2);
    }
    EXPECT_EQ(engine.root->getNumChildren(), 0u);

    // Playback ran in the render thread and its last date reached the panel.
    const std::string today = engine.getProgressControl()->getToday();
    EXPECT_GT(today, "2017-03-01");
    EXPECT_NE(engine.topLeftPanel()->getText()->getText().createUTF8EncodedString().find(today), std::string::npos);
}

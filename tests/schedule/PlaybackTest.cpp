#include "ScheduleTestModel.h"

#include "kits/ProgressControl.h"
#include "kits/ScheduleDate.h"

#include <osg/FrameStamp>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace scheduletest;

namespace {

// A schedule over March 2017 driven by a clock the test sets, one update traversal per frame.
struct Player {
    osg::ref_ptr<osg::Group> model = makeModel({"Wall [1]", "Wall [2]"});
    osg::ref_ptr<ProgressControl> control;
    double clock = 100.0;
    std::vector<std::string> shown;  // every date the info text announced
    int modelUpdates = 0;

    struct CountUpdates : osg::NodeCallback {
        int* count;
        explicit CountUpdates(int* c) : count(c) {}
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++*count;
            traverse(node, nv);
        }
    };

    Player()
    {
        control = ProgressControl::create(model.get(), R"([
            {"wbs": "1", "startP": "2017-03-01", "finishP": "2017-03-10"},
            {"wbs": "2", "startP": "2017-03-11", "finishP": "2017-03-31"}])",
                                          R"({"1": [1], "2": [2]})", 1, true);
        control->setClock([this] { return clock; });
        control->progressCallback = [this](const std::string& today, const std::string&,
                                           const std::string&) { shown.push_back(today); };
        model->setUpdateCallback(new CountUpdates(&modelUpdates));
    }

    void frameAt(double t)
    {
        clock = t;
        osgUtil::UpdateVisitor uv;
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        uv.setFrameStamp(stamp.get());
        control->accept(uv);
    }
};

}  // namespace

TEST(Playback, StartPauseResumeStop)
{
    Player p;
    ASSERT_TRUE(p.control);
    EXPECT_EQ(p.control->getSpeed(), 10.0);
    p.control->start();
    EXPECT_EQ(p.control->getState(), 1);
    EXPECT_EQ(p.control->getToday(), "2017-03-01");
    EXPECT_TRUE(p.shown.empty());  // nothing is shown until a whole day has passed

    // Times are binary fractions so that day counts come out exact.
    p.frameAt(100.0625);  // 0.625 days
    EXPECT_TRUE(p.shown.empty());
    p.frameAt(100.125);  // the part days add up
    EXPECT_EQ(p.shown, std::vector<std::string>{"2017-03-02"});
    p.frameAt(101.1875);  // 10.625 days: the part day is dropped
    EXPECT_EQ(p.control->getToday(), "2017-03-12");
    EXPECT_TRUE(visible(element(p.model.get(), "Wall [1]")));
    EXPECT_EQ(tintOf(element(p.model.get(), "Wall [1]")), 0);
    EXPECT_EQ(tintOf(element(p.model.get(), "Wall [2]")), 3);
    p.frameAt(101.25);
    EXPECT_EQ(p.control->getToday(), "2017-03-12");

    p.control->pause(true);
    EXPECT_EQ(p.control->getState(), 2);
    p.frameAt(105.0);
    p.control->pause(true);  // a second pause keeps the first pause time
    p.frameAt(111.25);
    EXPECT_EQ(p.control->getToday(), "2017-03-12");
    p.control->pause(false);  // ten seconds paused are not played
    EXPECT_EQ(p.control->getState(), 1);
    p.control->pause(false);  // resuming while playing changes nothing
    p.frameAt(111.3125);
    EXPECT_EQ(p.control->getToday(), "2017-03-13");

    p.control->stop();
    EXPECT_EQ(p.control->getState(), 0);
    p.frameAt(200.0);
    EXPECT_EQ(p.control->getToday(), "2017-03-13");  // the scene keeps its last state
    p.control->pause(true);
    EXPECT_EQ(p.control->getState(), 0);
    p.control->pause(false);
    EXPECT_EQ(p.control->getState(), 0);
}

TEST(Playback, PassingTheEndStopsOrLoops)
{
    Player p;
    ASSERT_TRUE(p.control);
    p.control->start();
    p.frameAt(103.0);  // 30 days: the last day
    EXPECT_EQ(p.control->getToday(), "2017-03-31");
    const int updates = p.modelUpdates;
    p.frameAt(103.125);  // past the end: shown, then stopped, and the model not updated this frame
    EXPECT_EQ(p.shown.back(), "2017-04-01");
    EXPECT_EQ(p.control->getState(), 0);
    EXPECT_EQ(p.modelUpdates, updates);

    p.control->setLoop(true);
    EXPECT_TRUE(p.control->getLoop());
    p.control->start();
    p.frameAt(106.625);  // 35 days on: 04-05 is shown, then playback starts over
    EXPECT_EQ(p.shown.back(), "2017-04-05");
    EXPECT_EQ(p.control->getState(), 1);
    EXPECT_EQ(p.control->getToday(), "2017-03-01");
    p.frameAt(106.75);
    EXPECT_EQ(p.shown.back(), "2017-03-02");
}

TEST(Playback, SpeedsThatCannotBreakTheDayCount)
{
    Player p;
    ASSERT_TRUE(p.control);
    p.control->setSpeed(0.0);
    p.control->setSpeed(-3.0);
    p.control->setSpeed(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(p.control->getSpeed(), 10.0);

    p.control->setSpeed(0.5);  // a day every two seconds
    p.control->start();
    p.frameAt(101.9);
    EXPECT_EQ(p.control->getToday(), "2017-03-01");
    p.frameAt(102.0);
    EXPECT_EQ(p.control->getToday(), "2017-03-02");

    p.control->setSpeed(std::numeric_limits<double>::infinity());
    p.frameAt(102.0);  // no time passed: no step, even at infinite speed
    EXPECT_EQ(p.control->getToday(), "2017-03-02");
    p.frameAt(102.001);  // one bounded step, far past the end
    EXPECT_EQ(p.control->getState(), 0);
    EXPECT_FALSE(p.shown.back().empty());
    EXPECT_LT(std::string("2017-04-01"), p.shown.back());

    p.control->setSpeed(1e300);
    p.control->start();
    p.frameAt(1e300);  // an endless pause
    EXPECT_EQ(p.control->getState(), 0);
}

TEST(Playback, UndatedRangePlaysOnUntilStopped)
{
    Player p;
    ASSERT_TRUE(p.control);
    p.control->setRange("", "");
    p.control->start();
    p.frameAt(110.0);
    EXPECT_EQ(p.control->getState(), 1);
    EXPECT_EQ(p.control->getToday(), "");
    p.control->stop();
    EXPECT_EQ(p.control->getState(), 0);
}

TEST(Playback, ScriptCallsWhileTheRenderThreadPlays)
{
    // The render thread steps the schedule while the main thread drives it, and a receiver
    // asks the control back from inside a callback (the lock is re-entrant).
    Player p;
    ASSERT_TRUE(p.control);
    std::atomic<double> clock{0.0};
    p.control->setClock([&clock] { return clock.load(); });
    int statesSeen = 0;
    p.control->infoCallback = [&](const std::string&) { statesSeen += p.control->getState() >= 0; };
    p.control->setLoop(true);
    p.control->start();

    std::thread render([&] {
        osgUtil::UpdateVisitor uv;
        for (int i = 1; i <= 2000; ++i) {
            clock.store(i * 0.125);
            p.control->accept(uv);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        switch (i % 6) {
        case 0: p.control->setToday(schedule::addDays("2017-03-01", i % 31)); break;
        case 1: p.control->setMode(1 + i % 3); break;
        case 2: p.control->pause(i % 4 == 2); break;
        case 3: p.control->setAllAlpha(0.5f); break;
        case 4: p.control->setChildAlpha("2", 0.25f); break;
        default: p.control->getToday(); break;
        }
    }
    render.join();
    EXPECT_GT(statesSeen, 0);
    EXPECT_TRUE(schedule::isDate(p.control->getToday()));
}

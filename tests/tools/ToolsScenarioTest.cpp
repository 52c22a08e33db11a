// The engine's tools as a script drives them, one step after another: picking on and off,
// schedules and their HUD texts, backgrounds and sky boxes, and what clearScene leaves.
#include "EngineRig.h"

#include "support/HttpTestServer.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "util/SkyBox.h"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/WriteFile>

#include <algorithm>

using namespace toolstest;
using skyvue::test::makeTempDir;

namespace {

const char* const kTasks = R"([
    {"wbs": "1", "name": "Walls", "notes": "walls up", "startP": "2017-03-01", "finishP": "2017-03-10"},
    {"wbs": "2", "name": "Doors", "notes": "doors in", "startP": "2017-03-08", "finishP": "2017-03-20"}])";
const char* const kLinks = R"({"1": [1], "2": [2]})";

std::string writeScheduleModel(const std::string& dir)
{
    return writeRowModel(dir, {{"Wall [1]", kRed}, {"Door [2]", kGreen}}, "schedule.osgb");
}

template <typename T>
unsigned int childrenOfType(const osg::Group& group)
{
    unsigned int n = 0;
    for (unsigned int i = 0; i < group.getNumChildren(); ++i)
        n += dynamic_cast<const T*>(group.getChild(i)) != nullptr;
    return n;
}

unsigned int childrenThatAre(const osg::Group& group, const osg::Node* node)
{
    unsigned int n = 0;
    for (unsigned int i = 0; i < group.getNumChildren(); ++i)
        n += group.getChild(i) == node;
    return n;
}

bool hasEventHandler(osgViewer::Viewer& viewer, osgGA::EventHandler* handler)
{
    const auto& handlers = viewer.getEventHandlers();
    return std::count(handlers.begin(), handlers.end(), handler) == 1;
}

// A small image of one colour, in the format its extension names.
std::string writeImage(const std::string& path, const osg::Vec4ub& colour)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            std::copy(colour.ptr(), colour.ptr() + 3, image->data(x, y));
    return osgDB::writeImageFile(*image, path) ? path : std::string();
}

std::string hudText(ScreenInfo* panel)
{
    return panel->getText()->getText().createUTF8EncodedString();
}

}  // namespace

TEST(EngineTools, PickingSchedulesAndBackgroundsInOneScenario)
{
    const std::string dir = makeTempDir("tools-scenario");
    const std::string modelPath = writeScheduleModel(dir);
    ASSERT_FALSE(modelPath.empty());
    skyvue::test::HttpTestServer server;
    server.serveFile("/schedule.osgb", modelPath);
    const std::string modelUrl = server.url("/schedule.osgb");

    osgMainApp engine;  // no render thread: every step runs inline
    osg::Group& root = *engine.root;
    osg::Node* pickRoot = engine.pickHandler()->getPickRoot();

    // Picking: the pick root and the handler are there once while picking is on.
    engine.QueryModelID(true);
    engine.QueryModelID(true);
    EXPECT_EQ(childrenThatAre(root, pickRoot), 1u);
    EXPECT_TRUE(hasEventHandler(engine.viewer, engine.pickHandler()));
    engine.QueryModelID(false);
    EXPECT_EQ(childrenThatAre(root, pickRoot), 0u);
    EXPECT_FALSE(hasEventHandler(engine.viewer, engine.pickHandler()));
    engine.QueryModelID(true);
    EXPECT_EQ(childrenThatAre(root, pickRoot), 1u);
    // clearScene takes the pick root but leaves picking on: switching on again adds nothing,
    // off and on again brings it back.
    engine.clearScene();
    engine.QueryModelID(true);
    EXPECT_EQ(childrenThatAre(root, pickRoot), 0u);
    EXPECT_TRUE(hasEventHandler(engine.viewer, engine.pickHandler()));
    engine.QueryModelID(false);
    engine.QueryModelID(true);
    EXPECT_EQ(childrenThatAre(root, pickRoot), 1u);
    engine.QueryModelID(false);

    // Selector: a handler of the view only while switched on, never twice.
    engine.switchModelSelector(true);
    engine.switchModelSelector(true);
    EXPECT_TRUE(hasEventHandler(engine.viewer, engine.getModelSelector()));
    engine.switchModelSelector(false);
    EXPECT_FALSE(hasEventHandler(engine.viewer, engine.getModelSelector()));

    // Schedules: task updates before any schedule fail; an empty argument fails before the
    // model is read.
    EXPECT_FALSE(engine.loadProgressControlTasks(kTasks, 1));
    const struct {
        const char* label;
        std::string path, tasks, links;
    } empties[] = {
        {"empty link text", modelUrl, kTasks, ""},
        {"empty task text", modelUrl, "", kLinks},
        {"empty path", "", kTasks, kLinks},
    };
    for (const auto& c : empties) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(engine.loadProgressControl(c.path, c.tasks, c.links));
    }
    EXPECT_EQ(server.requestCount("/schedule.osgb"), 0);
    EXPECT_EQ(engine.getProgressControl(), nullptr);

    // Read, but documents that make no schedule: false, nothing added.
    EXPECT_FALSE(engine.loadProgressControl(modelUrl, kTasks, "{not json"));
    EXPECT_GE(server.requestCount("/schedule.osgb"), 1);
    EXPECT_FALSE(engine.loadProgressControl(dir + "missing.osgb", kTasks, kLinks));
    EXPECT_EQ(engine.getProgressControl(), nullptr);
    EXPECT_EQ(childrenOfType<ProgressControl>(root), 0u);

    ASSERT_TRUE(engine.loadProgressControl(modelPath, kTasks, kLinks));
    ProgressControl* first = engine.getProgressControl();
    ASSERT_TRUE(engine.loadProgressControl(modelUrl, kTasks, kLinks));
    ProgressControl* second = engine.getProgressControl();
    EXPECT_NE(first, second);
    EXPECT_EQ(childrenThatAre(root, first), 1u);
    EXPECT_EQ(childrenThatAre(root, second), 1u);

    // Task updates go to the newest schedule and report what it made of them.
    EXPECT_TRUE(engine.loadProgressControlTasks(R"([{"wbs": "2", "notes": "doors late"}])", 1));
    EXPECT_EQ(second->findTask("2")->notes, "doors late");
    EXPECT_EQ(first->findTask("2")->notes, "doors in");
    EXPECT_FALSE(engine.loadProgressControlTasks(R"([{"wbs": "2", "notes": "x"}, 5])", 1));
    EXPECT_FALSE(engine.loadProgressControlTasks("not json", 1));
    EXPECT_EQ(second->findTask("2")->notes, "doors late");

    // Backgrounds accumulate, an unreadable image still gives one; sky boxes too, but a
    // folder without its faces gives none.
    const std::string image = writeImage(dir + "sky.png", osg::Vec4ub(20, 40, 200, 255));
    ASSERT_FALSE(image.empty());
    const std::string skyDir = makeTempDir("tools-scenario-sky");
    for (const char* face : GeovelaUtil::skyBoxFaceFiles)
        ASSERT_FALSE(writeImage(skyDir + face, osg::Vec4ub(90, 90, 250, 255)).empty());

    const unsigned int before = root.getNumChildren();
    engine.addbackground(image);
    osg::Camera* firstBackground = engine.backgroundCamera();
    engine.addbackground(image);
    osg::Camera* secondBackground = engine.backgroundCamera();
    engine.addbackground(dir + "missing.png");
    ASSERT_NE(firstBackground, nullptr);
    EXPECT_NE(firstBackground, secondBackground);
    EXPECT_EQ(childrenThatAre(root, firstBackground), 1u);
    EXPECT_EQ(childrenThatAre(root, secondBackground), 1u);
    EXPECT_EQ(root.getNumChildren(), before + 3);
    engine.addSkyBox(skyDir);
    engine.addSkyBox(skyDir);
    engine.addSkyBox(dir + "no-sky/");
    EXPECT_EQ(root.getNumChildren(), before + 5);

    engine.clearScene();
    EXPECT_EQ(root.getNumChildren(), 0u);
    EXPECT_EQ(engine.getProgressControl(), second);  // released by the group, kept by the engine
}

TEST(EngineTools, ScheduleTextsReachThePanelsTheEngineHasWhenTheyArrive)
{
    const std::string modelPath = writeScheduleModel(makeTempDir("tools-hud"));
    ASSERT_FALSE(modelPath.empty());
    skyvue::test::RenderWindow window(EngineRig::kWidth, EngineRig::kHeight);
    ASSERT_TRUE(window.valid());

    osg::ref_ptr<ProgressControl> control;
    {
        osgMainApp engine;
        // Before initViewer there are no panels: the texts go nowhere.
        ASSERT_TRUE(engine.loadProgressControl(modelPath, kTasks, kLinks));
        control = engine.getProgressControl();
        control->setToday("2017-03-02");
        EXPECT_EQ(engine.topLeftPanel(), nullptr);

        ASSERT_TRUE(engine.initViewer(window.xid(), EngineRig::kWidth, EngineRig::kHeight));
        ScreenInfoLT* topLeft = engine.topLeftPanel();
        ScreenInfoLB* bottomLeft = engine.bottomLeftPanel();
        ASSERT_NE(topLeft, nullptr);
        ASSERT_NE(bottomLeft, nullptr);
        const osg::Group& root = *engine.root;
        EXPECT_LT(root.getChildIndex(topLeft), root.getChildIndex(bottomLeft));
        EXPECT_LT(root.getChildIndex(bottomLeft), root.getNumChildren());

        control->setToday("2017-03-09");
        engine.viewer.frame();  // the panels take their texts in the update traversal
        EXPECT_NE(hudText(topLeft).find("2017-03-09"), std::string::npos) << hudText(topLeft);
        EXPECT_NE(hudText(bottomLeft).find("doors in"), std::string::npos) << hudText(bottomLeft);

        // A second attach replaces the panels, and the texts follow to the new ones.
        ASSERT_TRUE(engine.initViewer(window.xid(), EngineRig::kWidth, EngineRig::kHeight));
        EXPECT_EQ(childrenOfType<ScreenInfoLT>(root), 1u);
        EXPECT_EQ(childrenOfType<ScreenInfoLB>(root), 1u);
        control->setToday("2017-03-15");
        engine.viewer.frame();
        EXPECT_NE(hudText(engine.topLeftPanel()).find("2017-03-15"), std::string::npos);
    }
    // The schedule outlives its engine: its texts go nowhere.
    control->setToday("2017-03-18");
    EXPECT_EQ(control->getToday(), "2017-03-18");
}

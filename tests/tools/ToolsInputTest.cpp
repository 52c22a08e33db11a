// The tools a person drives with mouse and keys, in a real window: picking reports the clicked
// element's id, the selector half-tints and untints, '2' and '1' switch the manipulators.
#include "EngineRig.h"

#include "kits/FPM.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgGA/TrackballManipulator>

using namespace toolstest;
using skyvue::test::makeTempDir;

namespace {

// Records every id passed to onPick in call order, so a test can check both which elements were
// picked and how many.
class RecordingCallBack : public BelnorKits::PickBimArchitectureHandler::CallBack {
public:
    bool onPick(int id) override
    {
        ids.push_back(id);
        return true;
    }
    std::vector<int> ids;
};

// A red wall at the window's centre, a door to its right.
bool loadRow(EngineRig& rig, const std::string& dir)
{
    // The two names carry ids in different forms: 1002 follows the last colon and 1234 is in
    // brackets. The pick test expects both as plain ints.
    std::string path = writeRowModel(dir, {{"Basic Wall:Generic:1002", kRed}, {"Door [1234]", kRed}});
    return !path.empty() && !rig.engine.loadfile(path).empty();
}

}  // namespace

TEST(ToolsInput, PickingReportsTheClickedElementOnlyWhileOn)
{
    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    ASSERT_TRUE(loadRow(rig, makeTempDir("tools-pick")));
    osg::ref_ptr<RecordingCallBack> callback = new RecordingCallBack;
    rig.engine.addCallBack(callback.get());
    // Two frames draw the loaded model before any click.
    rig.frames(2);

    rig.clickCentre();
    EXPECT_TRUE(callback->ids.empty()) << "picking is off";

    rig.engine.QueryModelID(true);
    rig.clickCentre();
    rig.click(rowColumn(1), EngineRig::kHeight / 2);
    rig.click(3, 3);  // the background: no element, no call
    // Exactly two ids arrive, in click order; the background click adds nothing.
    EXPECT_EQ(callback->ids, (std::vector<int>{1002, 1234}));

    rig.engine.QueryModelID(false);
    rig.clickCentre();
    // The count stays at two after picking is switched off.
    EXPECT_EQ(callback->ids.size(), 2u);
}

TEST(ToolsInput, SelectorHalfTintsOnLeftClickAndUndoesOnRightClick)
{
    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    ASSERT_TRUE(loadRow(rig, makeTempDir("tools-select")));
    rig.frames(2);
    ASSERT_TRUE(skyvue::test::isNear(rig.centre(), kRed, 12));

    rig.clickCentre();
    // One more frame after the click's own frame, so the tint is in the image that is read back.
    rig.frames(1);
    EXPECT_TRUE(skyvue::test::isNear(rig.centre(), kRed, 12)) << "selector is off";

    rig.engine.switchModelSelector(true);
    rig.clickCentre();
    rig.frames(1);
    EXPECT_TRUE(looksTinted(rig.centre())) << describe(rig.centre());
    // The selection holds the wall's id as a string taken from its name.
    EXPECT_EQ(rig.engine.getModelSelector()->getSelects(), std::vector<std::string>{"1002"});
    // The door's column stays red, so only the clicked element is tinted.
    EXPECT_TRUE(skyvue::test::isNear(rig.pixel(rowColumn(1), EngineRig::kHeight / 2), kRed, 12));

    rig.clickCentre(osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    rig.frames(1);
    EXPECT_TRUE(skyvue::test::isNear(rig.centre(), kRed, 12));
    EXPECT_TRUE(rig.engine.getModelSelector()->getSelects().empty());

    rig.engine.switchModelSelector(false);
    rig.clickCentre();
    rig.frames(1);
    EXPECT_TRUE(skyvue::test::isNear(rig.centre(), kRed, 12));
}

TEST(ToolsInput, KeyTwoSwitchesToTheFlyThroughAndKeyOneBack)
{
    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    ASSERT_TRUE(loadRow(rig, makeTempDir("tools-keys")));
    rig.frames(2);
    osgGA::KeySwitchMatrixManipulator* manipulators = rig.engine.manipulatorSwitch();
    ASSERT_EQ(manipulators->getNumMatrixManipulators(), 2u);
    // '2' maps to the fly-through and '1' to the trackball, under the names the engine registers
    // for them.
    EXPECT_EQ(manipulators->getKeyManipMap().at('2').first, "FPM");
    EXPECT_EQ(manipulators->getKeyManipMap().at('1').first, "trallball");

    const struct {
        int key;
        bool flyThrough;
    } steps[] = {{'2', true}, {'x', true}, {'1', false}, {'2', true}, {'1', false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<char>(step.key));
        rig.key(step.key);
        osgGA::CameraManipulator* current = manipulators->getCurrentMatrixManipulator();
        EXPECT_EQ(dynamic_cast<FPM*>(current) != nullptr, step.flyThrough);
        EXPECT_EQ(dynamic_cast<osgGA::TrackballManipulator*>(current) != nullptr, !step.flyThrough);
    }

    // The fly-through takes over the view where the trackball left it, and flies it.
    rig.key('2');
    // The inverse view matrix's translation is the eye's position in world space.
    const osg::Vec3d before = rig.engine.viewer.getCamera()->getInverseViewMatrix().getTrans();
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(rig.engine.viewer.getCamera()->getGraphicsContext());
    // 'w' is held for ten frames so the fly-through moves a measurable distance before the key is
    // released.
    window->getEventQueue()->keyPress('w');
    rig.frames(10);
    window->getEventQueue()->keyRelease('w');
    rig.frames(1);
    const osg::Vec3d after = rig.engine.viewer.getCamera()->getInverseViewMatrix().getTrans();
    EXPECT_GT(after.y(), before.y()) << "moved forward, towards +y";
}

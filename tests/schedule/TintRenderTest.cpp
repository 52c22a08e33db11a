/*
 * Draws one element of a schedule model through ProgressControl into a small window and reads back
 * the centre pixel, to check that the colour on screen matches the task's state for a given mode
 * and date. TintWindow builds the scene, the viewer and the frame capture once. pixelOn then sets
 * the mode and today's date, and pixel draws one frame and samples it. The second test stacks
 * three looks on the same element: the date tint, a ModelSelector highlight and the blink of
 * ScintillationNodeCallBack. It checks that undoing each look, in the orders listed, takes away
 * only its own colour.
 */
#include "ScheduleTestModel.h"

#include <gtest/gtest.h>

#include "kits/ModelSelector.h"
#include "kits/ProgressControl.h"
#include "kits/ScintillationNodeCallBack.h"

#include "support/RenderWindow.h"
#include "support/ViewerWindow.h"

#include <osg/Geometry>
#include <osgViewer/Viewer>

#include <chrono>
#include <thread>


using namespace scheduletest;

namespace {

// A square of one colour (white) filling a small window, drawn unlit over another (black).
struct TintWindow {
    // The window is 32 by 32 pixels, and pixel() samples at kSize / 2 = 16 on both axes.
    static constexpr int kSize = 32;
    osg::ref_ptr<osg::Group> model = new osg::Group;
    osg::ref_ptr<ProgressControl> control;
    skyvue::test::RenderWindow window{kSize, kSize};
    osgViewer::Viewer viewer;
    // Stays null when the constructor returns early.
    osg::ref_ptr<skyvue::test::FrameCapture> capture;

    // Returns early, leaving control null or the viewer unrealized, when create fails or the
    // viewer cannot be attached. The tests assert both before they touch anything else.
    explicit TintWindow(const osg::Vec4& colour = osg::Vec4(1, 1, 1, 1), const osg::Vec4& clear = osg::Vec4(0, 0, 0, 1))
    {
        // The corner at (-1,-1) with sides of 2 along x and y covers exactly the -1..1
        // orthographic view set below, so every pixel of the window shows the element.
        osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
            osg::Vec3(-1, -1, 0), osg::Vec3(2, 0, 0), osg::Vec3(0, 2, 0));
        osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
        white->push_back(colour);
        // One colour for the whole quad, so the sampled pixel is that colour unless a tint or a
        // highlight changes it.
        quad->setColorArray(white.get(), osg::Array::BIND_OVERALL);
        osg::ref_ptr<osg::Geode> element = new osg::Geode;
        // The 7 in brackets is the same number the mapping text below lists under task "1".
        element->setName("Slab [7]");
        element->addDrawable(quad.get());
        model->addChild(element);
        // The plan runs from 03-10 to 03-20 and the actual work from 03-05 to 03-25; every date in
        // the tests is chosen against these four bounds.
        control = ProgressControl::create(model.get(), R"([
            {"wbs": "1", "startP": "2017-03-10", "finishP": "2017-03-20", "startA": "2017-03-05",
             "finishA": "2017-03-25"}])", R"({"1": [7]})", 3, true);
        if (!control)
            return;

        if (!skyvue::test::attachViewer(viewer, window))
            return;
        osg::Camera* camera = viewer.getCamera();
        camera->setProjectionMatrixAsOrtho2D(-1, 1, -1, 1);
        camera->setViewMatrix(osg::Matrix::identity());
        camera->setClearColor(clear);
        // With lighting off the pixel is the colour array itself, not a value shaded by the quad's
        // normal.
        camera->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        // Without a manipulator the viewer keeps the identity view matrix set above.
        viewer.setCameraManipulator(nullptr);
        capture = skyvue::test::FrameCapture::attach(viewer);
        viewer.setSceneData(control.get());
        viewer.realize();
    }

    // Mode and date only show on the next frame, which pixel() draws.
    osg::Vec3i pixelOn(int mode, const char* date)
    {
        control->setMode(mode);
        control->setToday(date);
        return pixel();
    }

    osg::Vec3i pixel()
    {
        // Draws the scene once so the capture holds this frame's result before it is sampled.
        viewer.frame();
        const osg::Vec4ub p = capture->pixel(kSize / 2, kSize / 2);
        return osg::Vec3i(p.r(), p.g(), p.b());
    }

    // Child 0 is the only geode the constructor adds.
    osg::Node* element() { return model->getChild(0); }
};

}  // namespace

TEST(TintRender, ElementsShowTheirTaskStateOnScreen)
{
    TintWindow w;
    ASSERT_TRUE(w.control);
    ASSERT_TRUE(w.viewer.isRealized());
    // Mode 1 is expected to follow the plan: 03-21 is after the planned finish 03-20 but before
    // the actual finish 03-25, yet it shows the own colour. In mode 3, 03-07 is after the actual
    // start 03-05 and before the planned start 03-10.
    struct Case {
        int mode;
        const char* date;
        osg::Vec3i rgb;
    } cases[] = {
        {1, "2017-03-01", {0, 0, 0}},        // not started: hidden
        {1, "2017-03-15", {0, 128, 255}},    // under way: blue-grey
        {1, "2017-03-21", {255, 255, 255}},  // finished: its own colour
        {3, "2017-03-07", {0, 255, 128}},    // actual ahead of the plan: green-grey
        {3, "2017-03-22", {255, 0, 255}},    // plan done, actual not: magenta-grey
        {3, "2017-03-30", {255, 255, 255}},  // both done
    };
    // A tolerance of 2 per channel allows for rounding in blended colours.
    for (const Case& c : cases) {
        const osg::Vec3i got = w.pixelOn(c.mode, c.date);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.rgb[i], 2) << "mode " << c.mode << " " << c.date << " channel " << i;
    }
}

namespace {

// Runs the pick blink on a node until its shared rhythm switches the highlight to `shown`.
bool blinkUntil(GeovelaUtil::ScintillationNodeCallBack& blink, osg::Node* node, bool shown)
{
    // The 20-second bound keeps a stalled rhythm from hanging the test, which then gets false.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // If a flip lands on the unwanted half, the outer loop waits for the next flip.
    while (std::chrono::steady_clock::now() < limit) {
        // phaseOn is static, so the rhythm is shared and not owned by this callback.
        const bool before = GeovelaUtil::ScintillationNodeCallBack::phaseOn();
        while (GeovelaUtil::ScintillationNodeCallBack::phaseOn() == before &&
               std::chrono::steady_clock::now() < limit) {
            // Invoked as a traversal would call it, but with a null visitor, and sleeping 10 ms
            // between calls so the rhythm's time can advance.
            blink(node, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // "on" is the half of the rhythm without the highlight.
        if (GeovelaUtil::ScintillationNodeCallBack::phaseOn() != shown)
            return true;
    }
    return false;
}

}  // namespace

TEST(TintRender, TintBlinkAndSelectionEachGiveBackOnlyTheirOwn)
{
    // A grey element over a dark blue background, so that the selection's half blend with what
    // lies behind shows: every combination of the three looks has a colour of its own.
    TintWindow w(osg::Vec4(0.5f, 0.5f, 0.5f, 1.0f), osg::Vec4(0.0f, 0.0f, 0.4f, 1.0f));
    ASSERT_TRUE(w.control);
    ASSERT_TRUE(w.viewer.isRealized());
    osg::ref_ptr<ModelSelector> selector = new ModelSelector;
    osg::ref_ptr<GeovelaUtil::ScintillationNodeCallBack> blink = new GeovelaUtil::ScintillationNodeCallBack(3);
    osg::Node* element = w.element();

    // The blink highlight lies at half over what is behind the element.
    const osg::Vec3i own(128, 128, 128), selected(128, 128, 179), tinted(0, 64, 128),
        tintedSelected(0, 64, 179), blinking(128, 0, 115), blinkingSelected(255, 0, 179);
    // The enumerator order must match opNames, which is indexed by Op.
    enum Op { Tint, Untint, BlinkOn, BlinkOff, Select, Unselect };
    struct Step {
        Op op;
        osg::Vec3i rgb;  // what the element looks like after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"blink over a tint that ends", {{Tint, tinted}, {BlinkOn, blinking}, {Untint, blinking}, {BlinkOff, own},
                                         {Tint, tinted}, {Untint, own}}},
        {"blink ends while tinted", {{BlinkOn, blinking}, {Tint, blinking}, {BlinkOff, tinted}, {Untint, own}}},
        {"date changes while selected", {{Tint, tinted}, {Select, tintedSelected}, {Untint, selected},
                                          {Unselect, own}}},
        {"tint arrives while selected", {{Select, selected}, {Tint, tintedSelected}, {Unselect, tinted},
                                          {Untint, own}}},
        {"unselect before the date changes", {{Tint, tinted}, {Select, tintedSelected}, {Unselect, tinted},
                                               {Untint, own}}},
        {"blink across a selection", {{BlinkOn, blinking}, {Select, blinkingSelected}, {BlinkOff, selected},
                                       {Unselect, own}, {BlinkOn, blinking}, {BlinkOff, own}}},
        {"selection across a blink", {{Select, selected}, {BlinkOn, blinkingSelected}, {Unselect, blinking},
                                       {BlinkOff, own}}},
        {"all three, undone in another order",
         {{Tint, tinted}, {Select, tintedSelected}, {BlinkOn, blinkingSelected}, {Untint, blinkingSelected},
          {Unselect, blinking}, {Tint, blinking}, {BlinkOff, tinted}, {Untint, own}}},
    };
    // Untint shows as "date change" because all it does is move today back to 03-25.
    const char* const opNames[] = {"tint", "date change", "blink on", "blink off", "select", "unselect"};
    for (const Case& c : cases) {
        // Each case starts from the element's own look: finished task, no selection, no blink.
        w.control->setToday("2017-03-25");
        selector->clearHighLight();
        // Waits for the half without the highlight, so no blink carries over from the previous
        // case.
        ASSERT_TRUE(blinkUntil(*blink, element, false));
        // An exact match, unlike the tolerant checks per step, so any leftover look from the last
        // case fails here.
        ASSERT_EQ(w.pixel(), own) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.op) {
            case Tint:
                // 03-15 lies inside both the planned and the actual span, which gives the tinted
                // look.
                w.control->setToday("2017-03-15");
                break;
            case Untint:
                w.control->setToday("2017-03-25");
                break;
            case BlinkOn:
                ASSERT_TRUE(blinkUntil(*blink, element, true));
                break;
            case BlinkOff:
                ASSERT_TRUE(blinkUntil(*blink, element, false));
                break;
            case Select:
                selector->pushHighLight(element);
                break;
            case Unselect:
                selector->popHighLight();
                break;
            }
            const osg::Vec3i got = w.pixel();
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], step.rgb[k], 2)
                    << c.name << ", step " << i + 1 << " (" << opNames[step.op] << ") channel " << k;
        }
    }
}

#include "kits/GraphicSymbol.h"
#include "kits/KitsSettings.h"
#include "kits/ScreenInfo.h"

#include "kitsview/WindowViewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kitsview::test::WindowViewer;

namespace {

// The canvas is 3840 x 2160 units over a 1280 x 720 window: a third of a pixel per unit.
constexpr int W = 1280, H = 720;

struct Hud
{
    Hud()
        : view(W, H)
        , root(new osg::Group)
        , topLeft(new ScreenInfoLT)
        , bottomLeft(new ScreenInfoLB)
    {
        root->addChild(topLeft.get());
        root->addChild(bottomLeft.get());
        view.viewer->setSceneData(root.get());
    }

    void show(const std::string& top, const std::string& bottom)
    {
        topLeft->setInfo(top);
        bottomLeft->setInfo(bottom);
        view.frames();
    }

    WindowViewer view;
    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<ScreenInfoLT> topLeft;
    osg::ref_ptr<ScreenInfoLB> bottomLeft;
};

TEST(HudText, PanelsDrawTheirTextInTheirCorners)
{
    Hud hud;
    ASSERT_TRUE(hud.view.capture);

    struct Case
    {
        const char* top;
        const char* bottom;
    };
    const Case cases[] = {{"2024-05-01", ""}, {"", "Note"}, {"2024-05-01 施工进度", "备注"}};
    for (const Case& c : cases) {
        hud.show(c.top, c.bottom);
        const WindowViewer::Box top = hud.view.inkBox(0, H / 2, W, H);
        const WindowViewer::Box bottom = hud.view.inkBox(0, 0, W, H / 2);
        if (*c.top) {
            // 10 units in and 10 below the top: 3 pixels, then the first glyph's own margin.
            EXPECT_GE(top.x0, 3) << c.top;
            EXPECT_LE(top.x0, 8) << c.top;
            EXPECT_LE(top.y1, H - 3) << c.top;
            EXPECT_GE(top.y1, H - 10) << c.top;
            EXPECT_LE(top.y1 - top.y0, 20) << c.top;  // one line of 40 units is about 13 pixels
        } else {
            EXPECT_GE(top.x0, top.x1) << "top panel should be empty";
        }
        if (*c.bottom) {
            EXPECT_GE(bottom.x0, 3) << c.bottom;
            EXPECT_LE(bottom.x0, 8) << c.bottom;
            EXPECT_LE(bottom.y0, 6) << c.bottom;
            EXPECT_LE(bottom.y1 - bottom.y0, 20) << c.bottom;
        } else {
            EXPECT_GE(bottom.x0, bottom.x1) << "bottom panel should be empty";
        }
        // Nothing in the middle of the window.
        EXPECT_EQ(hud.view.ink(W / 4, H / 4, W * 3 / 4, H * 3 / 4), 0);
    }

    // Several lines grow downward from the top anchor and upward from the bottom one.
    hud.show("第一行\n第二行\n第三行", "a\nb\nc");
    const WindowViewer::Box top = hud.view.inkBox(0, H / 2, W, H);
    const WindowViewer::Box bottom = hud.view.inkBox(0, 0, W, H / 2);
    EXPECT_GE(top.y1, H - 10);
    EXPECT_GE(top.y1 - top.y0, 30);
    EXPECT_LE(bottom.y0, 6);
    EXPECT_GE(bottom.y1 - bottom.y0, 30);
}

// The Windows font names resolve to an installed CJK font: Chinese characters come out as
// their own glyphs, so a dense character inks far more pixels than a one-stroke one (missing
// glyphs would draw the same box, or nothing, for both).
TEST(HudText, ChineseTextDrawsRealGlyphs)
{
    ASSERT_FALSE(KitsSettings::cjkFontFile().empty()) << "no CJK font installed";
    EXPECT_EQ(KitsSettings::resolveFontFile(KitsSettings::hudFontName), KitsSettings::cjkFontFile());
    EXPECT_EQ(KitsSettings::resolveFontFile(KitsSettings::legendFontName), KitsSettings::cjkFontFile());

    Hud hud;
    hud.show("一一一一一一", "");
    const int sparse = hud.view.ink(0, H / 2, W, H);
    hud.show("鬱鬱鬱鬱鬱鬱", "");
    const int dense = hud.view.ink(0, H / 2, W, H);
    EXPECT_GT(sparse, 0);
    EXPECT_GT(dense, 3 * sparse);
}

// setInfo from another thread while frames run: the text only changes in the update
// traversal, and the last text set is the one drawn.
TEST(HudText, SetInfoFromAnotherThreadIsAppliedByTheUpdateTraversal)
{
    Hud hud;
    hud.show("起", "");
    hud.topLeft->setInfo("not yet");
    EXPECT_EQ(hud.topLeft->getText()->getText().createUTF8EncodedString(), "起");

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            hud.topLeft->setInfo(i % 2 ? "2024-05-01 施工" : "2024-05-02 完成");
        hud.topLeft->setInfo("终");
    });
    hud.view.frames(20);
    stop = true;
    writer.join();
    hud.view.frames(1);
    EXPECT_EQ(hud.topLeft->getText()->getText().createUTF8EncodedString(), "终");
    EXPECT_GT(hud.view.ink(0, H / 2, W, H), 0);
}

const osg::Vec4 red(1, 0, 0, 1), green(0, 1, 0, 1);

// The legend's swatches show near the lower right corner; removing the rows removes them.
// Legend and HUD are built before the view has a window and fit themselves once there is one.
TEST(Legend, SwatchesShowAtTheLowerRightAndGoWithTheirRows)
{
    WindowViewer view(W, H, false);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<ScreenInfoLT> hud = new ScreenInfoLT;
    hud->setInfo("图例");
    root->addChild(hud.get());
    view.viewer->setSceneData(root.get());
    GraphicSymbol legend(view.viewer.get(), root.get());
    EXPECT_EQ(legend.getWindowManager()->getWidth(), KitsSettings::defaultWindowWidth);
    // An empty box sits 20 units in from the right edge (osgWidget may round it by a unit)
    // and 20 above the bottom.
    EXPECT_EQ(legend.getBox()->getWidth(), 0.0f);
    EXPECT_NEAR(legend.getBox()->getOrigin().x(), KitsSettings::defaultWindowWidth - 20.0f, 1.0f);
    EXPECT_EQ(legend.getBox()->getOrigin().y(), 20.0f);

    legend.createLabel("计划", osg::Vec4f(red));
    legend.createLabel("实际", osg::Vec4f(green));
    ASSERT_TRUE(view.attach());
    view.frames(3);
    EXPECT_GT(view.ink(0, H - 20, W / 4, H), 20);

    EXPECT_GT(view.capture->countNear(red, 8, W * 3 / 4, 0, W, H / 4), 100);
    EXPECT_GT(view.capture->countNear(green, 8, W * 3 / 4, 0, W, H / 4), 100);
    EXPECT_EQ(view.capture->countNear(red, 8, 0, 0, W / 2, H), 0);
    EXPECT_EQ(view.capture->countNear(red, 8, 0, H / 4, W, H), 0);
    // The box keeps 20 pixels from the right and bottom edges.
    const WindowViewer::Box box = view.inkBox(W / 2, 0, W, H / 2);
    EXPECT_EQ(box.x1, W - 20);
    EXPECT_EQ(box.y0, 20);

    legend.clearAllLabel();
    view.frames(2);
    EXPECT_EQ(view.capture->countNear(red, 8), 0);
    EXPECT_EQ(view.capture->countNear(green, 8), 0);

    legend.createLabel("新", osg::Vec4f(green));
    view.frames(2);
    EXPECT_GT(view.capture->countNear(green, 8, W * 3 / 4, 0, W, H / 4), 100);
    EXPECT_EQ(view.capture->countNear(red, 8), 0);
}

TEST(Legend, ResizeHandlerOnlyObservesTheLegend)
{
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<VBoxResizeHandler> handler;
    osg::ref_ptr<osgGA::GUIEventAdapter> resize = new osgGA::GUIEventAdapter;
    resize->setEventType(osgGA::GUIEventAdapter::RESIZE);
    resize->setWindowRectangle(0, 0, 800, 600);
    {
        GraphicSymbol legend(viewer.get(), root.get());
        handler = legend.getResizeHandler();
        legend.createLabel("row", osg::Vec4f(red));
        EXPECT_TRUE(handler->handle(*resize, *viewer, nullptr, nullptr));
        EXPECT_EQ(legend.getWindowManager()->getWidth(), 800.0f);
        EXPECT_EQ(legend.getBox()->getOrigin().x(), 800.0f - legend.getBox()->getWidth() - 20.0f);
    }
    // The legend leaves the scene; the handler stays with the view and must not keep it.
    root->removeChildren(0, root->getNumChildren());
    EXPECT_FALSE(handler->handle(*resize, *viewer, nullptr, nullptr));
}

}  // namespace

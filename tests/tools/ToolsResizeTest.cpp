// The engine's view follows its window when the window is resized, as the browser resizes the
// plug-in's window: the picture fills the new size, and the HUD and a legend on the view keep
// their corners.
#include "EngineRig.h"

#include "kits/GraphicSymbol.h"
#include "support/RenderWindow.h"

#include <gtest/gtest.h>

#include <osgViewer/GraphicsWindow>

#include <X11/Xlib.h>

using namespace toolstest;

TEST(ToolsResize, ViewFollowsTheWindowAndHudAndLegendKeepTheirCorners)
{
    skyvue::test::RenderWindow window(320, 240);
    ASSERT_TRUE(window.valid());
    osgMainApp engine;
    ASSERT_TRUE(engine.initViewer(window.xid(), 320, 240));
    osg::ref_ptr<skyvue::test::FrameCapture> capture = skyvue::test::FrameCapture::attach(engine.viewer);
    GraphicSymbol legend(&engine.viewer, engine.root.get());
    legend.createLabel("计划", osg::Vec4f(kRed));
    engine.topLeftPanel()->setInfo("当前日期: 2017-03-05");
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            engine.viewer.frame();
    };
    frames(3);

    // Larger, then smaller than the attach size.
    for (const auto& [w, h] : {std::pair<int, int>{480, 360}, {280, 210}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        XResizeWindow(window.display(), window.xid(), w, h);
        XSync(window.display(), False);
        // What the plug-in makes of the window's configure event.
        auto* graphicsWindow = dynamic_cast<osgViewer::GraphicsWindow*>(engine.viewer.getCamera()->getGraphicsContext());
        ASSERT_NE(graphicsWindow, nullptr);
        graphicsWindow->getEventQueue()->windowResize(0, 0, w, h);
        frames(3);

        ASSERT_EQ(capture->width(), w);
        ASSERT_EQ(capture->height(), h);
        // The clear colour reaches the corners away from the HUD's text (OpenGL pixels: bottom
        // row first).
        for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {w - 1, 0}, {w - 1, h - 1}})
            EXPECT_TRUE(skyvue::test::isNear(capture->pixel(x, y), kClearColour, 8)) << "corner " << x << "," << y;
        // The legend's swatch lies in the legend box, 20 pixels in from the right and bottom
        // edges; the HUD's text in the top rows at the left.
        const float boxLeft = VBoxResizeHandler::boxOrigin(w, legend.getBox()->getWidth()).x();
        int swatch = 0, swatchElsewhere = 0, text = 0, textElsewhere = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const osg::Vec4ub p = capture->pixel(x, y);
                if (skyvue::test::isNear(p, kRed, 8))
                    ++(x >= boxLeft - 1 && x < w - 19 && y >= 19 && y < h / 2 ? swatch : swatchElsewhere);
                // The text's blue, also where its thin strokes blend with the clear colour.
                if (p.b() > 150 && p.b() > p.r() + 80)
                    ++(x < w / 2 && y >= h * 3 / 4 ? text : textElsewhere);
            }
        EXPECT_GT(swatch, 20);
        EXPECT_EQ(swatchElsewhere, 0);
        EXPECT_GT(text, 0);
        EXPECT_EQ(textElsewhere, 0);
    }
}

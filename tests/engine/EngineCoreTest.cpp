// The engine as the plug-in drives it: a real X11 window, frames, pixels read back.
#include "engine/EngineSettings.h"
#include "engine/HomeView.h"
#include "engine/RoomKeeper.h"
#include "engine/osgMainApp.h"
#include "kits/KitsSettings.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osg/ValueObject>
#include <osgDB/DatabasePager>
#include <osgDB/FileCache>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgText/Font>
#include <osgText/Text>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace skyvue::test;

namespace {

// The colour every non-model pixel is compared against.
const osg::Vec4 kClearColour(0.788f, 0.855f, 0.96f, 1.f);
const osg::Vec4 kRed(1.f, 0.f, 0.f, 1.f);

// An engine rendering into a window of its own, frames run on the test's thread.
struct EngineInWindow {
    // Small on purpose: each frame is read back pixel by pixel through the capture.
    static constexpr int kWidth = 200, kHeight = 150;
    // Declared before the engine, so the engine is destroyed first and its viewer never outlives
    // the window it draws into.
    RenderWindow window{kWidth, kHeight};
    osgMainApp engine;
    osg::ref_ptr<FrameCapture> capture;

    // False when no X11 window could be made or the viewer refused it; callers assert on this
    // before running frames.
    bool init()
    {
        if (!window.valid() || !engine.initViewer(window.xid(), kWidth, kHeight))
            return false;
        // Attached only after initViewer succeeds, since it needs the viewer's camera and context.
        capture = FrameCapture::attach(engine.viewer);
        return true;
    }
    void frames(int n)
    {
        // Each pass first runs the changes queued on the engine's executor, then draws, so a
        // change made before frames(n) shows from the first of those frames.
        for (int i = 0; i < n; ++i) {
            engine.executor().runPending();
            engine.viewer.frame();
        }
    }
    // The default tolerance of 12 is used for the red box; the clear-colour checks below pass a
    // tighter 3.
    bool centreIs(const osg::Vec4& colour, int tolerance = 12) const
    {
        return isNear(capture->pixel(kWidth / 2, kHeight / 2), colour, tolerance);
    }
};

// A red element box at the origin, looked at from 30 units down -y.
std::string writeBoxModel(const std::string& dir, const std::string& name = "box.osgb")
{
    // All three home values are set, so the loaded model's home view is exactly this eye, centre
    // and up.
    HomeValues home;
    home.homeEye = osg::Vec3d(0, -30, 0);
    home.homeCenter = osg::Vec3d(0, 0, 0);
    home.homeUp = osg::Vec3d(0, 0, 1);
    // One red 6-unit box named "Door [1234]" at the origin; seen from 30 units away it fills the
    // centre pixel of the window.
    osg::ref_ptr<osg::Group> model = makeModel({{"Door [1234]", osg::Vec3(), osg::Vec3(6, 6, 6), kRed}}, home);
    // Unlit so the pixel shows the element's colour whatever the light does.
    model->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    const std::string path = dir + name;
    // An empty string means the write failed; tests assert on it before loading.
    return writeNode(*model, path) ? path : std::string();
}

}  // namespace

TEST(EngineCachePath, FolderFollowsOsgFileCacheAndFallsBackToTheDefault)
{
    const std::string base = makeTempDir("cache-path");
    // The fallback folder used when OSG_FILE_CACHE is set but too short.
    ScopedEnv fallback("SKYVUE_CACHE_DIR", base + "fallback");
    // Relative folders land in the test's own folder.
    const std::string cwd = osgDB::getCurrentWorkingDirectory();
    // The test moves into the temp folder so that the relative "abc" case is created under it and
    // checked there by fileExists.
    ASSERT_EQ(chdir(base.c_str()), 0);
    // The expected paths trace the rule: with OSG_FILE_CACHE unset, "cache" is appended to the
    // folder text as given, so "plugins" becomes "pluginscache"; a set value shorter than three
    // characters, the empty one included, falls back to SKYVUE_CACHE_DIR.
    const struct {
        const char* label;
        std::optional<std::string> osgFileCache;
        std::string folder;
        std::string expected;
    } cases[] = {
        {"unset: cache appended to the folder's last name", std::nullopt, base + "plugins", base + "pluginscache"},
        {"unset: folder with separator", std::nullopt, base + "plugins/", base + "plugins/cache"},
        {"empty value wins and is too short", std::string(), base + "plugins/", base + "fallback"},
        {"two characters are too short", std::string("ab"), base + "plugins/", base + "fallback"},
        {"three characters are kept", std::string("abc"), base + "plugins/", "abc"},
        {"a folder is kept", base + "osgcache", base + "plugins/", base + "osgcache"},
    };
    // One engine serves every case, so each setCachePath call must replace the previous case's
    // cache.
    osgMainApp engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Restores the variable when the case's scope ends.
        ScopedEnv env("OSG_FILE_CACHE", c.osgFileCache);
        engine.setCachePath(c.folder);
        osgDB::Registry* registry = osgDB::Registry::instance();
        ASSERT_NE(registry->getFileCache(), nullptr);
        EXPECT_EQ(registry->getFileCache()->getFileCachePath(), c.expected);
        ASSERT_NE(registry->getOptions(), nullptr);
        EXPECT_EQ(registry->getOptions()->getFileCache(), registry->getFileCache());
        EXPECT_EQ(registry->getOptions()->getOptionString(), "WriteImageHint=IncludeData");
        // The folder is created, not only recorded.
        EXPECT_TRUE(osgDB::fileExists(c.expected));
    }
    // The registry is process-wide, so the file cache is detached from both the registry and its
    // options; otherwise later tests would keep writing into this temp folder.
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    osgDB::Registry::instance()->setFileCache(nullptr);
    osgDB::Registry::instance()->getOptions()->setFileCache(nullptr);
}

TEST(EngineSettings, DefaultCacheFolderComesFromTheEnvironment)
{
    // The lookup order: SKYVUE_CACHE_DIR, then an absolute XDG_CACHE_HOME plus "skyvue", then HOME
    // plus ".cache/skyvue", and /tmp/skyvue-cache when none of them applies.
    const struct {
        const char* label;
        std::optional<std::string> own, xdg, home;
        std::string expected;
    } cases[] = {
        {"own setting first", std::string("/srv/cache"), std::string("/x"), std::string("/h"), "/srv/cache"},
        {"XDG cache home", std::nullopt, std::string("/x"), std::string("/h"), "/x/skyvue"},
        {"relative XDG is ignored", std::nullopt, std::string("rel"), std::string("/h"), "/h/.cache/skyvue"},
        {"home", std::nullopt, std::nullopt, std::string("/h"), "/h/.cache/skyvue"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, "/tmp/skyvue-cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All three variables are set or cleared for every case, so no value from the test
        // runner's own environment leaks in.
        ScopedEnv own("SKYVUE_CACHE_DIR", c.own), xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(EngineSettings::fromEnvironment().defaultCacheFolder, c.expected);
    }
}

// The engine's pager reads remote files on as many threads as the setting says, local files on
// OpenSceneGraph's own count.
TEST(EngineSettings, PagerHttpThreadsComeFromTheEnvironment)
{
    // Unset, zero and non-numeric values give 8 threads, and 500 is capped at 64.
    const struct {
        std::optional<std::string> value;
        unsigned expected;
    } cases[] = {
        {std::nullopt, 8}, {std::string("3"), 3}, {std::string("0"), 8}, {std::string("x"), 8}, {std::string("500"), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        ScopedEnv threads("SKYVUE_PAGER_HTTP_THREADS", c.value);
        // A fresh engine for each case, because the pager's threads are set up when the engine is
        // constructed.
        osgMainApp app;
        osgDB::DatabasePager* pager = app.viewer.getDatabasePager();
        unsigned http = 0, local = 0;
        // The pager names each thread by the requests it takes.
        for (unsigned i = 0; i < pager->getNumDatabaseThreads(); ++i)
            ++(pager->getDatabaseThread(i)->getName() == "HANDLE_ONLY_HTTP" ? http : local);
        EXPECT_EQ(http, c.expected);
        // At least one thread is left for local files, whatever the setting.
        EXPECT_GE(local, 1u);
    }
}

TEST(HomeView, FromModelValues)
{
    const osg::Vec3d eye(1, 2, 3), centre(4, 5, 6), up(0, 1, 0), modelCentre(10, 20, 30);
    // With only centre and radius, the eye stands on the y axis at the centre minus (1000 - 1.05 *
    // radius); for radius 100 that is 1000 - 105 = 895 below, and for radius 2000 it is 1000 -
    // 2100 = -1100, so the eye lands on +y.
    const struct {
        const char* label;
        HomeValues values;
        bool found;
        HomeView expected;
    } cases[] = {
        {"all three home values", {eye, centre, up, modelCentre, 100.0}, true, {eye, centre, up}},
        {"centre and radius", {{}, {}, {}, modelCentre, 100.0}, true,
         {osg::Vec3d(10, 20 - (1000 - 105), 30), modelCentre, osg::Vec3d(0, 0, 1)}},
        {"home without up falls back to centre and radius", {eye, centre, {}, modelCentre, 100.0}, true,
         {osg::Vec3d(10, 20 - 895, 30), modelCentre, osg::Vec3d(0, 0, 1)}},
        {"large radius puts the eye on +y", {{}, {}, {}, modelCentre, 2000.0}, true,
         {osg::Vec3d(10, 20 + 1100, 30), modelCentre, osg::Vec3d(0, 0, 1)}},
        {"radius that would put the eye on the centre", {{}, {}, {}, osg::Vec3d(0, 0, 0), 1000.0 / 1.05}, true,
         {osg::Vec3d(0, -1000.0 / 1.05, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1)}},
        {"centre without radius", {{}, {}, {}, modelCentre, {}}, false, {}},
        {"none", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        osg::ref_ptr<osg::Group> model = makeModel({}, c.values);
        std::optional<HomeView> view = homeViewFromModel(*model);
        // Every home value, or else both centre and radius, must be present; missing ones give no
        // view at all.
        ASSERT_EQ(view.has_value(), c.found);
        if (!view)
            continue;
        // Compared within 1e-6 because the centre-and-radius cases compute the eye in floating
        // point.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(view->eye[i], c.expected.eye[i], 1e-6);
            EXPECT_NEAR(view->center[i], c.expected.center[i], 1e-6);
            EXPECT_NEAR(view->up[i], c.expected.up[i], 1e-6);
        }
    }
}

TEST(HomeView, ValuesOfAnotherTypeCountAsAbsent)
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // The lookup requires the exact type: a Vec3f centre or a float radius counts as missing.
    model->setUserValue("center", osg::Vec3f(1, 2, 3));   // float, not double
    model->setUserValue("radius", 5.0);
    EXPECT_FALSE(homeViewFromModel(*model));
    model->setUserValue("center", osg::Vec3d(1, 2, 3));
    model->setUserValue("radius", 5.0f);
    EXPECT_FALSE(homeViewFromModel(*model));
}

TEST(EngineView, WithoutAWindowNothingRendersAndNoWindowOpens)
{
    osgMainApp engine;
    // A window id of 0 is rejected, and the viewer is left marked as done.
    EXPECT_FALSE(engine.initViewer(0, 200, 150));
    EXPECT_TRUE(engine.viewer.done());
    // Calling frame() on that viewer must neither realize it nor create a graphics context.
    engine.viewer.frame();
    osgViewer::ViewerBase::Contexts contexts;
    engine.viewer.getContexts(contexts);
    EXPECT_TRUE(contexts.empty());
    EXPECT_FALSE(engine.viewer.isRealized());
}

TEST(EngineView, ClearColourAroundTheModelAndTheModelWhereItStands)
{
    const std::string dir = makeTempDir("engine-view");
    const std::string path = writeBoxModel(dir);
    ASSERT_FALSE(path.empty());
    EngineInWindow view;
    ASSERT_TRUE(view.init());

    // Two frames give the viewer time to realize and clear before the first capture is read.
    view.frames(2);
    // No pixel may differ from the clear colour while nothing is loaded.
    EXPECT_EQ(view.capture->countOther(kClearColour, 3, 0, 0, 1 << 20, 1 << 20), 0) << "empty scene";

    std::string file = path;
    // A successful load returns the engine's success text, and a failed load returns an empty
    // string.
    EXPECT_EQ(view.engine.loadfile(file), "文件加载成功....");
    view.frames(3);
    EXPECT_TRUE(view.centreIs(kRed)) << "model at the centre";
    EXPECT_TRUE(isNear(view.capture->pixel(3, 3), kClearColour, 3)) << "clear colour in the corner";
    EXPECT_TRUE(isNear(view.capture->pixel(EngineInWindow::kWidth - 3, EngineInWindow::kHeight - 3),
                       kClearColour, 3));

    // The home view comes from the model: the trackball stands where "home_eye" says.
    osg::Vec3d eye, centre, up;
    // The home position is taken from the model's stored home values, which writeBoxModel set to
    // (0, -30, 0).
    view.engine.viewer.getCameraManipulator()->getHomePosition(eye, centre, up);
    EXPECT_EQ(eye, osg::Vec3d(0, -30, 0));

    // A failed load after a good one leaves no model shown.
    std::string missing = dir + "missing.osgb";
    EXPECT_EQ(view.engine.loadfile(missing), "");
    // The earlier model is removed even though the new load failed.
    EXPECT_EQ(view.engine.model(), nullptr);
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kClearColour, 3));

    // Loaded again, cleared, loaded again: shown each time it is loaded.
    EXPECT_FALSE(view.engine.loadfile(file).empty());
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kRed));
    view.engine.clearScene();
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kClearColour, 3));
    // Clearing removes the loaded model node from root itself, not just from view.
    EXPECT_EQ(view.engine.root->getNumChildren(), 0u);
    EXPECT_FALSE(view.engine.loadfile(file).empty());
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kRed));
    // Loading again adds exactly one child, so repeated loads do not pile models up.
    EXPECT_EQ(view.engine.root->getNumChildren(), 1u);
}

TEST(EngineView, HomePositionSetDirectlyMovesTheCameraOnHome)
{
    const std::string path = writeBoxModel(makeTempDir("engine-home"));
    EngineInWindow view;
    ASSERT_TRUE(view.init());
    std::string file = path;
    view.engine.loadfile(file);
    view.frames(2);
    ASSERT_TRUE(view.centreIs(kRed));

    // Looking away from the box: setHomePostion alone does not move the camera, home() does.
    view.engine.setHomePostion(osg::Vec3d(0, -30, 0), osg::Vec3d(0, -60, 0), osg::Vec3d(0, 0, 1));
    // The camera stays where it was until home() is called.
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kRed));
    // The new home looks from (0, -30, 0) towards (0, -60, 0), away from the box at the origin, so
    // the centre shows the clear colour.
    view.engine.home();
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kClearColour, 3));
    // Recomputing the home position from the model brings back the view that faces the box.
    view.engine.computerHomePostion();
    view.engine.home();
    view.frames(2);
    EXPECT_TRUE(view.centreIs(kRed));
}

TEST(EngineView, ZeroHeightGivesAFiniteProjection)
{
    RenderWindow window(64, 48);
    ASSERT_TRUE(window.valid());
    osgMainApp engine;
    // A height of 0 is accepted; the check below is that the width/height aspect does not turn the
    // projection into inf or NaN.
    ASSERT_TRUE(engine.initViewer(window.xid(), 64, 0));
    const osg::Matrixd& projection = engine.viewer.getCamera()->getProjectionMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(std::isfinite(projection(r, c)));
}

TEST(EngineView, ManipulatorKeysOtherThanOneAndTwoChangeNothing)
{
    osgMainApp engine;
    osgGA::KeySwitchMatrixManipulator* manipulators = engine.manipulatorSwitch();
    // Only two manipulators exist, at indexes 0 and 1.
    ASSERT_EQ(manipulators->getNumMatrixManipulators(), 2u);
    const struct {
        const char* key;
        unsigned int index;
    } steps[] = {{"12", 0}, {"", 0}, {"3", 0}, {"2", 1}, {"12", 1}, {"", 1}, {"1", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        engine.selectManiupltor(step.key);
        EXPECT_EQ(manipulators->getCurrentMatrixManipulator(),
                  manipulators->getMatrixManipulatorWithIndex(step.index));
    }
}

TEST(EngineView, ServerAddressIsAppendedToTheDataFilePath)
{
    osgMainApp engine;
    // The data file path list is process-wide, so the address added here is popped again at the
    // end.
    osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
    const size_t before = paths.size();
    engine.addServerAddress("http://127.0.0.1:1/images");
    ASSERT_EQ(paths.size(), before + 1);
    EXPECT_EQ(paths.back(), "http://127.0.0.1:1/images");
    paths.pop_back();
}

// Two engines in one process draw text in the same shared font. When one engine goes, the other's
// GL objects of that font stay: the going engine releases only its own context's.
TEST(EngineView, GoingEngineLeavesTheOtherEnginesSharedFontObjects)
{
    // Both engines use this one font object, so its glyph textures carry GL objects for each
    // engine's context.
    osg::ref_ptr<osgText::Font> font = KitsSettings::readFont(KitsSettings::cjkFontFile());
    ASSERT_TRUE(font.valid());
    auto addText = [&](EngineInWindow& view) {
        osg::ref_ptr<osgText::Text> text = new osgText::Text;
        text->setFont(font.get());
        text->setText("Skyvue");
        text->setCharacterSize(20.f);
        view.engine.root->addChild(text.get());
    };
    EngineInWindow staying;
    ASSERT_TRUE(staying.init());
    addText(staying);
    staying.frames(2);
    // The staying engine's context id selects that engine's texture objects among the ones the
    // shared font holds.
    const unsigned int stayingContext =
        staying.engine.viewer.getCamera()->getGraphicsContext()->getState()->getContextID();
    auto going = std::make_unique<EngineInWindow>();
    ASSERT_TRUE(going->init());
    addText(*going);
    going->frames(2);

    ASSERT_FALSE(font->getGlyphTextureList().empty());
    // Counts the glyph textures that still have a GL object in the staying context.
    auto stayingTextures = [&] {
        size_t live = 0;
        for (const auto& texture : font->getGlyphTextureList())
            live += texture->getTextureObject(stayingContext) != nullptr;
        return live;
    };
    const size_t before = stayingTextures();
    ASSERT_GT(before, 0u);
    // Destroying the other engine must release only its own context's objects, so the count for
    // the staying context stays the same.
    going.reset();
    EXPECT_EQ(stayingTextures(), before);
    // One more frame draws the shared font in the remaining engine after the other engine's
    // teardown.
    staying.frames(1);
}

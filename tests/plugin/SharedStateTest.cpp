// Process-wide state shared by plug-in instances: the registry's read-file callback and file
// cache while another instance pages, the data-file path list while cells stream, and the globe
// of a script object across window re-attaches.
#include "plugin/Embedding.h"

#include "pluginearth/PluginEarth.h"
#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osg/PagedLOD>
#include <osg/ShapeDrawable>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <set>

using skyvue::test::EmbeddingTest;
using skyvue::test::HttpTestServer;
using skyvue::test::ScopedEnv;
using skyvue::test::waitUntil;

namespace {

constexpr int kCells = 3;

// A cell-paged row of three cells around the home view's eye, each cell's box textured with
// "texture<k>.png", which is on no disk: every cell that pages in asks the server entries of the
// path list for its image. Returns the model's path.
std::string writeCellsWithMissingTextures(const std::string& dir)
{
    skyvue::test::PagedModel model = skyvue::test::makeCellGrid(10.f, kCells, 1, 1);
    model.extension = "osgt";
    model.home.homeEye = osg::Vec3d(0, -4, 0);
    model.home.homeCenter = osg::Vec3d(0, 0, 0);
    model.home.homeUp = osg::Vec3d(0, 0, 1);
    osg::ref_ptr<osg::PagedLOD> root = skyvue::test::writeCellPagedModel(dir, model);
    EXPECT_TRUE(root.valid());
    if (!root)
        return std::string();
    for (unsigned k = 0; k < root->getNumFileNames(); ++k) {
        const std::string cellFile = dir + root->getFileName(k);
        osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(cellFile);
        EXPECT_TRUE(cell.valid()) << cellFile;
        if (!cell)
            continue;
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->setFileName("texture" + std::to_string(k) + ".png");
        image->setWriteHint(osg::Image::EXTERNAL_FILE);
        cell->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
        EXPECT_TRUE(osgDB::writeNodeFile(*cell, cellFile)) << cellFile;
    }
    const std::string path = dir + "cells.osgb";
    EXPECT_TRUE(skyvue::test::writeNode(*root, path));
    return path;
}

std::string textureRequest(const std::string& entry, int k)
{
    return entry + "texture" + std::to_string(k) + ".png";
}

class SharedState : public EmbeddingTest {
protected:
    void SetUp() override
    {
        EmbeddingTest::SetUp();
        dir = skyvue::test::makeTempDir("shared-state");
    }
    std::string dir;
    // Every instance shares one cache folder; no configuration server is asked.
    ScopedEnv cache{"OSG_FILE_CACHE", (skyvue::test::makeTempDir("shared-state-cache") + "cache").c_str()};
    ScopedEnv config{"SKYVUE_MODEL_CONFIG_HOST", ""};
};

// One instance pages cells whose textures come from a server that has not answered yet, while a
// second instance attaches and sets up the process-wide cache and read-file callback: the pager
// thread inside the callback must find it still there when the server gives up.
TEST_F(SharedState, AttachWhileAnotherInstancePagesThroughTheImageFallback)
{
    HttpTestServer first, second;  // the first never answers; the second has no images either
    HttpTestServer::Reply stalled;
    stalled.delayBefore = std::chrono::minutes(10);
    for (int k = 0; k < kCells; ++k)
        first.route(textureRequest("/", k), stalled);
    const std::string model = writeCellsWithMissingTextures(dir);
    auto asked = [](HttpTestServer& server) {
        int n = 0;
        for (int k = 0; k < kCells; ++k)
            n += server.requestCount(textureRequest("/", k));
        return n;
    };

    skyvue::test::Embedded& a = embed();
    a.api()->addserveraddress(first.url("/"));
    a.api()->addserveraddress(second.url("/"));
    a.api()->loadfile(model);
    ASSERT_TRUE(waitUntil([&] { return asked(first) > 0; })) << "no cell asked for its texture";

    // A pager thread of the first instance waits in the callback for the first server entry.
    skyvue::test::Embedded& b = embed();
    ASSERT_NE(b.app(), nullptr);
    osg::ref_ptr<osgDB::ReadFileCallback> callback = osgDB::Registry::instance()->getReadFileCallback();
    osg::ref_ptr<osgDB::FileCache> fileCache = osgDB::Registry::instance()->getFileCache();

    // The first entry gives up; the callback goes on with the second one.
    first.stop();
    EXPECT_TRUE(waitUntil([&] { return asked(second) > 0; })) << "the callback never went on";
    EXPECT_TRUE(waitFrames(*countFrames(*a.app()), 2));

    // Further attaches keep what the first one installed.
    embed();
    EXPECT_EQ(osgDB::Registry::instance()->getReadFileCallback(), callback.get());
    EXPECT_EQ(osgDB::Registry::instance()->getFileCache(), fileCache.get());
}

// The page adds server addresses while cells stream in: the pager threads search and copy the
// path list meanwhile (ThreadSanitizer reports any unguarded write).
TEST_F(SharedState, ServerAddressesAddedWhileCellsStream)
{
    HttpTestServer server;  // every image is missing there too
    const std::string model = writeCellsWithMissingTextures(dir);

    skyvue::test::Embedded& a = embed();
    a.api()->addserveraddress(server.url("/0/"));
    a.api()->loadfile(model);
    auto allAsked = [&] {
        for (int k = 0; k < kCells; ++k)
            if (server.requestCount(textureRequest("/0/", k)) == 0)
                return false;
        return true;
    };
    // One more address every frame while the cells come in (each cell then asks every entry).
    int added = 1;
    while (added < 100 && (added < 10 || !allAsked())) {
        a.api()->addserveraddress(server.url("/" + std::to_string(added++) + "/"));
        a.app()->executor().run([] {});
    }
    EXPECT_TRUE(waitUntil(allAsked)) << "not every cell asked for its texture";
    a.host->processMainThreadQueue();
    EXPECT_EQ(std::count_if(a.host->lines.begin(), a.host->lines.end(),
                            [](const std::string& line) { return line.rfind("添加服务器地址: ", 0) == 0; }),
              added);
}

// The globe belongs to the script object: a detach takes it out of the engine that goes, and the
// next attach puts it, with its map and view point, into the new engine's scene.
TEST_F(SharedState, GlobeMovesIntoTheEngineOfTheNextAttach)
{
    skyvue::test::Embedded& e = embed();
    std::shared_ptr<SkyvueAPI> api = e.api();
    ASSERT_TRUE(api->hasGlobe());
    api->loadearthfile(std::string("__cube.earth"));
    api->setviewpoint(std::string("8.5417,47.3769,0"));
    api->querymodelinfo(true);
    osg::ref_ptr<osgEarth::MapNode> map = api->globe()->getMapNode();
    ASSERT_EQ(map->getName(), "__cube.earth");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("re-attach " + std::to_string(round));
        detach(e);
        EXPECT_EQ(api->getviewpoint(), "") << "no globe without a window";
        EXPECT_EQ(map->getNumParents(), 0u);

        attach(e);
        osgMainApp* app = e.app();
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(api->getviewpoint(), "8.5417,47.3769,0,0,-90,2e+07");
        osg::ref_ptr<osgEarth::MapNode> shown = api->globe()->getMapNode();
        EXPECT_EQ(shown, map);
        ASSERT_EQ(shown->getNumParents(), 1u);
        EXPECT_EQ(shown->getParent(0), app->root.get());
        EXPECT_TRUE(api->globe()->isPicking());
        auto& handlers = app->viewer.getEventHandlers();
        EXPECT_NE(std::find(handlers.begin(), handlers.end(), api->globe()->pickHandler()), handlers.end());
        EXPECT_TRUE(waitFrames(*countFrames(*app), 2));
    }

    // Every call reaches the globe again.
    api->loadearthfile(std::string("__globe.earth"));
    EXPECT_EQ(api->globe()->getMapNode()->getName(), "__globe.earth");
    EXPECT_EQ(api->globe()->getMapNode()->getParent(0), e.app()->root.get());
    api->querymodelinfo(false);
    EXPECT_FALSE(api->globe()->isPicking());
}

}  // namespace

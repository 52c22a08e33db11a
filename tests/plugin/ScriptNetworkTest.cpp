// Script calls that read files by URL: the frames go on while a slow server answers, and a
// server that never answers holds no call longer than the settings' time-outs.
#include "plugin/Embedding.h"

#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"
#include "util/SkyBox.h"
#include "util/UtilSettings.h"

#include <osgEarth/MapNode>

using skyvue::test::EmbeddingTest;
using skyvue::test::HttpTestServer;
using skyvue::test::ScopedEnv;
using skyvue::test::waitUntil;

namespace {

// A one-task schedule whose link entry ties task "1" to element 1002, the number in the bracket of
// the wall's name in the model that SetUp writes.
const char* const kTasks = R"([{"wbs": "1", "name": "walls", "startP": "2017-03-01", "finishP": "2017-03-10"}])";
const char* const kLinks = R"({"1": [1002]})";
// The smallest map the globe accepts; the test below expects the loaded map to be named
// "slow.earth", the URL's file name, not the "slow" given here.
const char* const kEarthFile = "<map name=\"slow\" version=\"2\"><options/></map>";

class ScriptNetwork : public EmbeddingTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the model file is then written once per test, so the
        // second half of the first test can serve it from disk.
        EmbeddingTest::SetUp();
        dir = skyvue::test::makeTempDir("script-network");
        ASSERT_TRUE(skyvue::test::writeNode(
            *skyvue::test::makeModel({{"Basic Wall [1002]", osg::Vec3(0, 0, 0), osg::Vec3(4, 1, 3)}}),
            dir + "model.osgt"));
    }
    // The number of models placed on the globe's map (none before there is a map).
    static unsigned placed(osgMainApp& app, PluginEarth& globe)
    {
        unsigned n = 0;
        // The count is read through the app's executor rather than straight from the test thread;
        // n is read only after run returns.
        app.executor().run([&] { n = globe.getMapNode() ? globe.getMapNode()->getNumChildren() : 0; });
        return n;
    }

    std::string dir;
    // Fixture members are built before SetUp and embed run, so every engine in a test sees this
    // fresh cache folder and the empty configuration host.
    ScopedEnv cache{"OSG_FILE_CACHE", (skyvue::test::makeTempDir("script-network-cache") + "cache").c_str()};
    ScopedEnv config{"SKYVUE_MODEL_CONFIG_HOST", ""};
};

// The globe's two reads by URL, each first against a server that holds its answer until frames
// have been seen to go on (then gives up: the globe stays as it was), then against one that
// answers after a short wait (the result goes into the scene).
TEST_F(ScriptNetwork, GlobeReadsByUrlLeaveTheFramesRunning)
{
    skyvue::test::Embedded& e = embed();
    std::shared_ptr<SkyvueAPI> api = e.api();
    ASSERT_TRUE(api->hasGlobe());
    PluginEarth& globe = *api->globe();
    osg::ref_ptr<skyvue::test::FrameCount> frames = countFrames(*e.app());

    struct Call {
        const char* name;
        const char* path;
        std::function<void(const std::string& url)> run;
    };
    const Call calls[] = {
        {"loadearthfile", "/slow.earth", [&](const std::string& url) { api->loadearthfile(url); }},
        {"loadearthmodel", "/model.osgt", [&](const std::string& url) { api->loadearthmodel(url); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        const osg::ref_ptr<osgEarth::MapNode> mapBefore = globe.getMapNode();
        const unsigned placedBefore = placed(*e.app(), globe);
        {
            HttpTestServer server;
            HttpTestServer::Reply held;
            // Ten minutes is far past any wait here: the request ends only when the watcher stops
            // the server.
            held.delayBefore = std::chrono::minutes(10);
            server.route(call.path, held);
            std::atomic<bool> returned{false}, framesWhileReading{false};
            // The watcher waits for the request to arrive, then for three more frames, and counts
            // them only if the call has not yet returned. server.stop runs even when a wait times
            // out, so the call fails, returns and the join cannot hang.
            std::thread watcher([&] {
                if (waitUntil([&] { return server.requestCount(call.path) > 0; })) {
                    const long seen = frames->frames;
                    // For example, with 40 frames seen at the request, the wait needs 43 and the
                    // call still blocked.
                    framesWhileReading =
                        waitUntil([&] { return frames->frames >= seen + 3; }) && !returned;
                }
                server.stop();
            });
            // Blocks until the watcher stops the server.
            call.run(server.url(call.path));
            returned = true;
            watcher.join();
            EXPECT_TRUE(framesWhileReading) << "no frames while the server held the answer";
        }
        // The held server has gone out of scope: the failed read must leave the old map and placed
        // models untouched.
        EXPECT_EQ(globe.getMapNode(), mapBefore.get()) << "a failed read changed the globe";
        EXPECT_EQ(placed(*e.app(), globe), placedBefore);

        HttpTestServer server;
        server.serveBody("/slow.earth", kEarthFile, "application/xml");
        server.serveFile("/model.osgt", dir + "model.osgt");
        // A short delay keeps the answer slow but well inside any time-out, so this read succeeds.
        server.setDelay(call.path, std::chrono::milliseconds(200));
        call.run(server.url(call.path));
        if (std::string(call.name) == "loadearthfile") {
            EXPECT_NE(globe.getMapNode(), mapBefore.get());
            EXPECT_EQ(globe.getMapNode()->getName(), "slow.earth");
        } else {
            EXPECT_EQ(placed(*e.app(), globe), placedBefore + 1);
        }
        // Frames go on after a successful read too.
        EXPECT_TRUE(waitFrames(*frames, 2));
    }
}

// A server that accepts the connection and never answers: each call that reads by URL gives up
// after the time-outs the settings' environment variables set, and reports what a failed read
// reports.
TEST_F(ScriptNetwork, StalledServerHoldsNoCallPastTheTimeOuts)
{
    ScopedEnv connect("SKYVUE_HTTP_CONNECT_TIMEOUT", "1");
    ScopedEnv transfer("SKYVUE_HTTP_TIMEOUT", "1");
    // The settings are read again from the environment just set; without this the new time-outs
    // would not be applied.
    GeovelaUtil::setUtilSettings(GeovelaUtil::UtilSettings::fromEnvironment());

    HttpTestServer server;
    // Routes the path to a reply that never comes and returns its URL.
    auto stall = [&](const std::string& path) {
        HttpTestServer::Reply never;
        never.delayBefore = std::chrono::minutes(10);
        server.route(path, never);
        return server.url(path);
    };
    // Every face under "/sky/" stalls, so each read addSkyBox makes hangs until the time-out.
    for (const char* face : GeovelaUtil::skyBoxFaceFiles)
        stall(std::string("/sky/") + face);

    skyvue::test::Embedded& e = embed();
    std::shared_ptr<SkyvueAPI> api = e.api();
    ASSERT_TRUE(api->hasGlobe());
    osgMainApp& app = *e.app();
    PluginEarth& globe = *api->globe();
    const osg::ref_ptr<osgEarth::MapNode> map = globe.getMapNode();
    auto rootChildren = [&] {
        unsigned n = 0;
        app.executor().run([&] { n = app.root->getNumChildren(); });
        return n;
    };

    struct Call {
        const char* name;
        const char* path;  // the request the server sees first
        std::function<void(const std::string& url)> run;
    };
    const Call calls[] = {
        {"loadfile", "/model.osgt",
         [&](const std::string& url) {
             api->loadfile(url);
             // A failed read leaves no model in the app.
             EXPECT_EQ(app.model(), nullptr);
         }},
        {"loadProgressControl", "/schedule.osgt",
         [&](const std::string& url) {
             // A failed schedule load reports false.
             EXPECT_FALSE(api->loadProgressControl(url, std::string(kTasks), std::string(kLinks)));
         }},
        {"loadProgressControlToEarth", "/earth-schedule.osgt",
         [&](const std::string& url) {
             EXPECT_FALSE(api->loadProgressControlToEarth(url, std::string(kTasks), std::string(kLinks), 8.5, 47.3,
                                                          408.0, 0.0, 0.0, 0.0));
         }},
        {"loadearthmodel", "/globe-model.osgt",
         [&](const std::string& url) {
             const unsigned before = placed(app, globe);
             api->loadearthmodel(url);
             // Nothing is placed on the globe.
             EXPECT_EQ(placed(app, globe), before);
         }},
        {"loadearthfile", "/map.earth",
         [&](const std::string& url) {
             api->loadearthfile(url);
             // The globe keeps its map.
             EXPECT_EQ(globe.getMapNode(), map.get());
         }},
        {"addbackground", "/background.png", [&](const std::string& url) { api->addbackground(url); }},
        {"addSkyBox", "/sky/posX.jpg",
         [&](const std::string&) {
             const unsigned before = rootChildren();
             api->addSkyBox(server.url("/sky/"));
             EXPECT_EQ(rootChildren(), before) << "a sky box without faces";
         }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // Each call must return within the time-outs, or the test hangs here.
        call.run(stall(call.path));
        // At least one request shows the call reached the server before giving up rather than
        // failing without asking.
        EXPECT_GE(server.requestCount(call.path), 1);
    }
    // After every stalled call, the frames still run.
    EXPECT_TRUE(waitFrames(*countFrames(app), 2));
}

}  // namespace

// Tile reads against servers on 127.0.0.1: every byte checked, one request per tile, missing
// tiles remembered, passing failures backed off, silent servers bounded by the time-outs.
#include "engine/BimRegistration.h"

#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/TileBytes.h"
#include "support/TestEnv.h"
#include "util/ReadCancellation.h"
#include "util/UtilSettings.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/ModelSource>
#include <osgEarth/URI>
#include <osgEarth/Progress>
#include <osgEarth/TileReadSettings>
#include <osgEarth/TileSource>

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Registry>

#include <OpenThreads/Thread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <sstream>
#include <functional>
#include <thread>

using namespace osgEarth;
using skyvue::test::HttpTestServer;
using skyvue::test::imageBytes;
using skyvue::test::patchWords;

namespace {

std::string heightFieldBytes(unsigned columns, unsigned rows)
{
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(columns, rows);
    std::ostringstream out;
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    if (writer)
        writer->writeObject(*hf, out, nullptr);
    return out.str();
}

osg::ref_ptr<osg::Image> solid(int size, GLenum format)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, format, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 120);
    return image;
}

// What a hostile or broken tile server sends.
std::string truncatedPng() { const std::string png = imageBytes(*solid(64, GL_RGB), "png"); return png.substr(0, png.size() / 2); }
std::string hugeHeightField() { return patchWords(heightFieldBytes(3, 2), {3, 2}, {65536, 65536}); }
std::string shortOsgImage() { return patchWords(imageBytes(*solid(2, GL_RGBA), "osgb"), {2, 2, 1}, {512, 512, 1}); }

Config layerElement(const std::string& kind, const std::string& driver, const std::string& url,
                    const std::string& profile = "global-geodetic")
{
    Config conf(kind);
    conf.add("driver", driver);
    conf.add("url", url);
    conf.add("profile", profile);
    return conf;
}

osg::ref_ptr<ImageLayer> imageLayer(const std::string& url, const std::string& profile = "global-geodetic")
{
    const Config conf = layerElement("image", "xyz", url, profile);
    return new ImageLayer(ImageLayerOptions(ConfigOptions(conf)));
}

osg::ref_ptr<ElevationLayer> elevationLayer(const std::string& url)
{
    const Config conf = layerElement("elevation", "xyz", url);
    return new ElevationLayer(ElevationLayerOptions(ConfigOptions(conf)));
}

// Image asks on a thread of their own, one key after the other with one request's progress.
struct ImageAsks : OpenThreads::Thread
{
    ImageAsks(ImageLayer* layer, std::vector<TileKey> keys) : layer(layer), keys(std::move(keys)) {}
    void run() override
    {
        for (const TileKey& key : keys)
            images.push_back(layer->createImage(key, progress.get()));
        done = true;
    }
    // Whether the asks ended within the time (a bound far from the default time-outs).
    bool endWithin(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }

    osg::ref_ptr<ImageLayer> layer;
    std::vector<TileKey> keys;
    osg::ref_ptr<ProgressCallback> progress = new ProgressCallback;
    std::vector<GeoImage> images;
    std::atomic<bool> done{false};
};

bool waitUntil(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class TileRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bimRegistrations().empty());  // the engine library's tile drivers
        // Short time-outs, and a back-off long enough that no test outlives it.
        GeovelaUtil::UtilSettings http = savedHttp;
        http.httpConnectTimeout = 1;
        http.httpTimeout = 1;
        GeovelaUtil::setUtilSettings(http);
        TileReadSettings tiles = savedTiles;
        tiles.retryDelay = 600;
        tiles.retryMaxDelay = 600;
        setTileReadSettings(tiles);
    }
    void TearDown() override
    {
        GeovelaUtil::setUtilSettings(savedHttp);
        setTileReadSettings(savedTiles);
    }
    void setRetryDelay(double seconds)
    {
        TileReadSettings tiles = getTileReadSettings();
        tiles.retryDelay = seconds;
        setTileReadSettings(tiles);
    }

    const GeovelaUtil::UtilSettings savedHttp = GeovelaUtil::getUtilSettings();
    const TileReadSettings savedTiles = getTileReadSettings();
    const Profile* geodetic = Profile::create("global-geodetic");
    HttpTestServer server;
};

// Each hostile tile is refused with one log line naming it, gives the layer no data there (also
// through the mosaic a mercator layer makes for a round map) and is never asked for again.
TEST_F(TileRead, HostileTilesAreRefusedOnceAndGiveNoData)
{
    struct Case {
        const char* what;
        std::string body;
        bool elevation;
        const char* profile;
    };
    const Case cases[] = {
        {"a truncated PNG", truncatedPng(), false, "global-geodetic"},
        {"garbage", "\x01\x02garbage\xff\xfe", false, "global-geodetic"},
        {"an HTML page with status 200", "<!DOCTYPE html><html><body>Service unavailable</body></html>", false,
         "global-geodetic"},
        {"an OSG image of 512 x 512 with 16 bytes", shortOsgImage(), false, "global-geodetic"},
        {"the same for a mercator layer's mosaic", shortOsgImage(), false, "spherical-mercator"},
        {"an OSG heightfield of 65536 x 65536 posts", hugeHeightField(), true, "global-geodetic"},
        {"an HTML page for heights", "<html>oops</html>", true, "global-geodetic"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "/hostile" + std::to_string(n++) + "/";
        HttpTestServer::Reply reply;
        reply.body = c.body;
        reply.contentType = c.elevation ? "application/octet-stream" : "image/png";
        server.routeBelow(prefix, reply);
        const std::string url = server.url(prefix + "{z}/{x}/{y}.bin");

        skyvue::test::ScopedEarthLog log(osg::WARN);
        const TileKey key(1, 1, 0, geodetic);
        osg::ref_ptr<ElevationLayer> heights = elevationLayer(url);
        osg::ref_ptr<ImageLayer> imagery = imageLayer(url, c.profile);
        for (int ask = 0; ask < 2; ++ask) {
            if (c.elevation)
                EXPECT_FALSE(heights->createHeightField(key).valid());
            else
                EXPECT_FALSE(imagery->createImage(key).valid());
        }
        const std::map<std::string, int> counts = server.requestCounts();
        int requests = 0;
        for (const auto& [path, count] : counts) {
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            EXPECT_EQ(count, 1) << path;
            requests += count;
            EXPECT_EQ(log->matching("Refused tile " + server.url(path)).size(), 1u) << path;
        }
        EXPECT_GT(requests, 0);
    }
}

// A tile read is one request, whether the tile is there or not, however often it is asked for;
// ancestors asked for again by the layer's fallback are no new downloads either.
TEST_F(TileRead, OneRequestPerTile)
{
    const std::string png = imageBytes(*solid(8, GL_RGB), "png");
    server.serveBody("/one/1/2/0.png", png, "image/png");
    osg::ref_ptr<ImageLayer> layer = imageLayer(server.url("/one/{z}/{x}/{y}.png"));
    for (int ask = 0; ask < 3; ++ask) {
        EXPECT_TRUE(layer->createImage(TileKey(1, 2, 0, geodetic)).valid());
        EXPECT_FALSE(layer->createImage(TileKey(1, 3, 0, geodetic)).valid());  // 404
        // Four grandchildren without tiles of their own, each cut from the same ancestor.
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_TRUE(layer->createImage(TileKey(3, 8 + i % 2, i / 2, geodetic), nullptr, true).valid());
    }
    EXPECT_EQ(server.requestCount("/one/1/2/0.png"), 1);
    EXPECT_EQ(server.requestCount("/one/1/3/0.png"), 1);
    EXPECT_EQ(server.requestCount("/one/3/8/0.png"), 1);
    EXPECT_EQ(server.requestCount("/one/2/4/0.png"), 1);
}

// What each failure means for the tile: 4xx is for good (no retry asked); 5xx, 408 and 429 are
// passing: the request is marked for a retry, and the tile is asked for again only after its
// back-off.
TEST_F(TileRead, PassingFailuresBackOffAndAskForARetry)
{
    struct Case {
        int status;
        bool retry;
    };
    const Case cases[] = {{404, false}, {410, false}, {403, false}, {500, true}, {503, true}, {408, true}, {429, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        setRetryDelay(600);
        const std::string path = "/status" + std::to_string(c.status) + "/2/1/1.png";
        server.serveBody(path, "failed", "text/plain", c.status);
        osg::ref_ptr<ImageLayer> layer = imageLayer(server.url("/status" + std::to_string(c.status) + "/{z}/{x}/{y}.png"));
        const TileKey key(2, 1, 1, geodetic);

        osg::ref_ptr<ProgressCallback> first = new ProgressCallback;
        EXPECT_FALSE(layer->createImage(key, first.get()).valid());
        EXPECT_EQ(first->needsRetry(), c.retry);
        // Asked again at once: no request; a passing failure still asks for a retry.
        osg::ref_ptr<ProgressCallback> second = new ProgressCallback;
        EXPECT_FALSE(layer->createImage(key, second.get()).valid());
        EXPECT_EQ(second->needsRetry(), c.retry);
        EXPECT_FALSE(layer->createImage(key).valid());  // no progress callback at all
        EXPECT_EQ(server.requestCount(path), 1);
        // Once the back-off is over (none here), a passing failure is asked for again.
        setRetryDelay(0);
        EXPECT_FALSE(layer->createImage(key).valid());
        EXPECT_EQ(server.requestCount(path), c.retry ? 2 : 1);
    }
}

// A server that takes the connection and never answers holds a read no longer than the
// time-outs; then its source backs off, so the next tiles cost no wait and no request.
TEST_F(TileRead, SilentServerHoldsAReadNoLongerThanTheTimeOut)
{
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.routeBelow("/silent/", silent);
    osg::ref_ptr<ImageLayer> layer = imageLayer(server.url("/silent/{z}/{x}/{y}.png"));

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    osg::ref_ptr<ProgressCallback> progress = new ProgressCallback;
    std::thread reader([&] {
        GeoImage image = layer->createImage(TileKey(1, 0, 0, geodetic), progress.get());
        std::lock_guard<std::mutex> lock(mutex);
        returned = !image.valid();
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The time-out is one second; the bound only keeps a hanging read from hanging the test.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; });
    }
    const bool inTime = returned;
    server.stop();  // releases a read that is still waiting
    reader.join();
    ASSERT_TRUE(inTime) << "the read waited for the silent server";
    EXPECT_TRUE(progress->needsRetry());
    EXPECT_EQ(server.totalRequests(), 1);

    // The source waits before its next read: other tiles fail at once, marked for a retry.
    for (unsigned x = 1; x < 4; ++x) {
        osg::ref_ptr<ProgressCallback> next = new ProgressCallback;
        EXPECT_FALSE(layer->createImage(TileKey(1, x, 0, geodetic), next.get()).valid());
        EXPECT_TRUE(next->needsRetry());
    }
    EXPECT_EQ(server.totalRequests(), 1);
}

// Under the default time-outs a cancelled request ends its transfer at once, fetches nothing more
// and leaves no trace (no back-off, nothing missing); an ask waiting for another's read of the
// same tile stops as soon as its own request is cancelled, and reads the tile itself when the
// read it waited for was cancelled; cancelling a thread's reads does the same on that thread.
TEST_F(TileRead, CancelledReadsEndAtOnceAndLeaveNoTrace)
{
    GeovelaUtil::setUtilSettings(GeovelaUtil::UtilSettings());  // 10 s to connect, 60 s in all
    HttpTestServer::Reply tile;
    tile.body = imageBytes(*solid(8, GL_RGB), "png");
    tile.contentType = "image/png";
    server.routeBelow("/held/", tile);
    server.hold("/held/", std::chrono::seconds(50));
    osg::ref_ptr<ImageLayer> layer = imageLayer(server.url("/held/{z}/{x}/{y}.png"));
    const TileKey key(1, 0, 0, geodetic);
    const std::string path = "/held/1/0/0.png";
    const auto soon = std::chrono::seconds(3);

    ImageAsks leader(layer.get(), {key}), follower(layer.get(), {key}), second(layer.get(), {key});
    leader.start();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(path) == 1; }));
    follower.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    follower.progress->cancel();
    EXPECT_TRUE(follower.endWithin(soon)) << "the ask waited for another's read after its own was cancelled";
    EXPECT_FALSE(leader.done);

    second.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    leader.progress->cancel();
    EXPECT_TRUE(leader.endWithin(soon)) << "the transfer went on after its request was cancelled";
    // The ask that waited for it was not cancelled: it asks the server itself, at once (a
    // cancelled read is no failure to back off from).
    EXPECT_TRUE(waitUntil([&] { return server.requestCount(path) == 2; }));
    server.release("/held/");
    ASSERT_TRUE(second.endWithin(std::chrono::seconds(10)));
    follower.join();
    leader.join();
    second.join();
    EXPECT_FALSE(leader.images.at(0).valid());
    EXPECT_FALSE(follower.images.at(0).valid());
    EXPECT_TRUE(second.images.at(0).valid());
    for (ImageAsks* asks : {&leader, &follower})
        EXPECT_FALSE(asks->progress->needsRetry());

    // A thread whose reads are cancelled (its pager is going): the read in flight ends, its
    // request is cancelled, and the key after it is not asked for.
    server.hold("/held/", std::chrono::seconds(50));
    ImageAsks going(layer.get(), {TileKey(1, 1, 0, geodetic), TileKey(1, 2, 0, geodetic)});
    going.start();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/held/1/1/0.png") == 1; }));
    GeovelaUtil::cancelReadsOnThreads({&going});
    EXPECT_TRUE(going.endWithin(soon)) << "the read went on after its thread's reads were cancelled";
    going.join();
    GeovelaUtil::forgetCancelledThreads({&going});
    EXPECT_TRUE(going.progress->isCanceled());
    EXPECT_EQ(server.requestCount("/held/1/2/0.png"), 0);
    server.release("/held/");
}

// Threads asking for the same tile at once share one read.
TEST_F(TileRead, ConcurrentAsksShareOneRead)
{
    const std::string png = imageBytes(*solid(8, GL_RGB), "png");
    HttpTestServer::Reply slow;
    slow.body = png;
    slow.contentType = "image/png";
    slow.delayBefore = std::chrono::milliseconds(200);
    server.route("/shared/2/3/1.png", slow);
    server.route("/shared/2/3/2.png", [] {
        HttpTestServer::Reply r;
        r.status = 404;
        r.delayBefore = std::chrono::milliseconds(200);
        return r;
    }());
    osg::ref_ptr<ImageLayer> layer = imageLayer(server.url("/shared/{z}/{x}/{y}.png"));
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            if (layer->createImage(TileKey(2, 3, 1 + t % 2, geodetic)).valid())
                ++found;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(found.load(), 3);
    EXPECT_EQ(server.requestCount("/shared/2/3/1.png"), 1);
    EXPECT_EQ(server.requestCount("/shared/2/3/2.png"), 1);
}

// The google driver's imagery: one request per tile whichever server it picks, and a page of
// HTML instead of a tile is refused.
TEST_F(TileRead, GoogleImageryIsOneCheckedRequestPerTile)
{
    skyvue::test::ScopedEnv hosts("SKYVUE_GOOGLE_TILE_HOSTS", ("127.0.0.1:" + std::to_string(server.port())).c_str());
    HttpTestServer::Reply html;
    html.body = "<html>quota exceeded</html>";
    html.contentType = "text/html";
    server.routeBelow("/vt/", html);
    Config conf = layerElement("image", "google", server.url("/elev/{z}/{x}/{y}.osgb"));
    osg::ref_ptr<TileSource> source = TileSourceFactory::create(TileSourceOptions(ConfigOptions(conf)));
    ASSERT_TRUE(source.valid());
    ASSERT_TRUE(source->initialize(nullptr).isOK());
    skyvue::test::ScopedEarthLog log(osg::WARN);
    for (int ask = 0; ask < 3; ++ask) {
        EXPECT_EQ(osg::ref_ptr<osg::Image>(source->createImage(TileKey(2, 1, 1, geodetic))), nullptr);
        EXPECT_EQ(osg::ref_ptr<osg::HeightField>(source->createHeightField(TileKey(2, 1, 1, geodetic))), nullptr);
    }
    EXPECT_EQ(server.requestCount("/vt/lyrs=s@999,h@900000000&hl=zh-CN&gl=CN&src=app&x=1&y=1&z=2"), 1);
    EXPECT_EQ(server.requestCount("/elev/2/1/1.osgb"), 1);
    EXPECT_EQ(log->matching("Refused tile http://127.0.0.1").size(), 1u);
}

// The globe's other reads by URL (images through URI, models as the model driver reads them:
// through URI, then through the file cache) are bounded by the same time-outs.
TEST_F(TileRead, OtherGlobeReadsByUrlAreBoundedByTheTimeOuts)
{
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.routeBelow("/silent/", silent);
    const std::string model = server.url("/silent/house.osgt");
    struct Case {
        const char* what;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"an image through URI", [&] { URI(server.url("/silent/moon.png")).getImage(); }},
        {"the model driver's model", [&] {
             Config conf("model");
             conf.add("driver", "simple");
             conf.add("url", model);
             osg::ref_ptr<ModelSource> source = ModelSourceFactory::create(ModelSourceOptions(ConfigOptions(conf)));
             if (source) source->createNode(nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        std::thread reader([&] {
            c.read();
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
            changed.notify_all();
        });
        bool inTime = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Two reads of one second at most; the bound only keeps a hanging read from hanging the test.
            inTime = changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; });
        }
        if (!inTime)
            server.stop();  // releases the read; the cases after this one fail too
        reader.join();
        EXPECT_TRUE(inTime) << "the read waited for the silent server";
    }
}

}  // namespace

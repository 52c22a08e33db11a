// Tile reads against servers on 127.0.0.1: every byte checked and bounded, one request per tile,
// missing tiles remembered, passing failures backed off (as long as the server asks), silent
// servers bounded by the time-outs, and what a source remembers bounded over long sessions.
#include "engine/BimRegistration.h"

#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/TileBytes.h"
#include "support/TestEnv.h"
#include "support/TestTime.h"
#include "util/ReadCancellation.h"
#include "util/UtilSettings.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/ModelSource>
#include <osgEarth/URI>
#include <osgEarth/Progress>
#include <osgEarth/TileReadSettings>
#include <osgEarth/TileFetcher>
#include <osgEarth/TileSource>

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Registry>

#include <OpenThreads/Thread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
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

// Asks for tiles on a thread of their own, one after the other with one request's progress; each
// ask tells whether it got its tile.
struct Asks : OpenThreads::Thread
{
    typedef std::function<bool(ProgressCallback*)> Ask;
    explicit Asks(std::vector<Ask> asks) : asks(std::move(asks)) {}
    void run() override
    {
        for (const Ask& ask : asks)
            found.push_back(ask(progress.get()));
        done = true;
    }
    // Whether the asks ended within the time (a bound far from the default time-outs).
    bool endWithin(std::chrono::steady_clock::duration limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }

    std::vector<Ask> asks;
    osg::ref_ptr<ProgressCallback> progress = new ProgressCallback;
    std::vector<bool> found;
    std::atomic<bool> done{false};
};

Asks::Ask imageAsk(ImageLayer* layer, const TileKey& key)
{
    return [layer = osg::ref_ptr<ImageLayer>(layer), key](ProgressCallback* p) {
        return layer->createImage(key, p).valid();
    };
}

Asks::Ask fetchAsk(TileFetcher* fetcher, const std::string& name, const std::string& location)
{
    return [fetcher = osg::ref_ptr<TileFetcher>(fetcher), name, location](ProgressCallback* p) {
        return fetcher->fetch(name, location, TileData::Kind::Image, p).valid();
    };
}

// Waits for the state a test needs; the bound only keeps a test from hanging.
bool waitUntil(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + skyvue::test::scaledLimit(std::chrono::seconds(10));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

// What each answer means for the tile, and how often the tile is asked for. A refusal of the
// request (404, 410 and every other status below 500 but the four below), an image that is
// damaged and an empty body are for good: no retry asked, asked for once. An answer a passing
// condition can give backs off and asks for a retry at the end of its back-off: an expired token
// (401, 403), 408, a rate limit (429, which holds the whole source), a server error (a slow
// gateway's 504 among them: an answer, not a time-out, so the source's other tiles are asked for
// at once), a login page of the network in between sent with 200.
TEST_F(TileRead, EachAnswerIsRememberedOrBackedOffAsItDeserves)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool retry;
        int delayMs;
        int pieceDelayMs = 0;  // the body sent 16 bytes at a time, each after this wait
        bool holdsSource = false;
    };
    const std::string png = imageBytes(*solid(8, GL_RGB), "png");
    const Case cases[] = {
        {"404", 404, "missing", false, 0},
        {"410", 410, "gone", false, 0},
        {"400", 400, "bad request", false, 0},
        {"405", 405, "method not allowed", false, 0},
        {"414", 414, "URI too long", false, 0},
        {"422", 422, "unprocessable", false, 0},
        {"a damaged PNG", 200, truncatedPng(), false, 0},
        {"an empty body", 200, "", false, 0},
        {"401", 401, "token expired", true, 0},
        {"403", 403, "token expired", true, 0},
        {"408", 408, "slow", true, 0},
        {"429", 429, "slow down", true, 0, 0, true},
        {"500", 500, "failed", true, 0},
        {"503", 503, "busy", true, 0},
        {"504 after most of the time-out", 504, "gateway time-out", true, 800},
        {"an HTML page with 200", 200, "<!DOCTYPE html><html><body>Sign in to the network</body></html>", true, 0},
        {"a tile still coming at the time-out", 200, png, true, 0, 400},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRetryDelay(600);
        const std::string prefix = "/answer" + std::to_string(n++) + "/";
        const std::string path = prefix + "2/1/1.png", other = prefix + "2/2/1.png";
        HttpTestServer::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.contentType = c.status == 200 && c.body.find("html") != std::string::npos ? "text/html" : "image/png";
        reply.delayBefore = std::chrono::milliseconds(c.delayMs);
        if (c.pieceDelayMs > 0) {
            reply.chunkSize = 16;
            reply.delayBetweenChunks = std::chrono::milliseconds(c.pieceDelayMs);
        }
        server.route(path, reply);
        server.serveBody(other, png, "image/png");
        osg::ref_ptr<ImageLayer> layer = imageLayer(server.url(prefix + "{z}/{x}/{y}.png"));
        const TileKey key(2, 1, 1, geodetic);

        const auto before = ProgressCallback::Clock::now();
        osg::ref_ptr<ProgressCallback> first = new ProgressCallback;
        EXPECT_FALSE(layer->createImage(key, first.get()).valid());
        EXPECT_EQ(first->needsRetry(), c.retry);
        if (c.retry) {
            const double wait = std::chrono::duration<double>(first->askAgainAt() - before).count();
            EXPECT_GE(wait, 599.0);
            EXPECT_LT(wait, 602.0);
        }
        // The source's other tiles are asked for at once, unless the answer holds the whole
        // source: then they wait as long, with no request and no failure of their own.
        osg::ref_ptr<ProgressCallback> otherAsk = new ProgressCallback;
        EXPECT_EQ(layer->createImage(TileKey(2, 2, 1, geodetic), otherAsk.get()).valid(), !c.holdsSource);
        EXPECT_EQ(server.requestCount(other), c.holdsSource ? 0 : 1);
        if (c.holdsSource) {
            EXPECT_EQ(otherAsk->askAgainAt(), first->askAgainAt());
        }
        // Asked again at once: no request; a passing failure still asks for a retry, at the same time.
        osg::ref_ptr<ProgressCallback> second = new ProgressCallback;
        EXPECT_FALSE(layer->createImage(key, second.get()).valid());
        EXPECT_EQ(second->needsRetry(), c.retry);
        EXPECT_EQ(second->askAgainAt(), first->askAgainAt());
        EXPECT_FALSE(layer->createImage(key).valid());  // no progress callback at all
        EXPECT_EQ(server.requestCount(path), 1);
        // Once the back-off is over (none here), a passing failure is asked for again, and so is
        // a tile the source held back.
        setRetryDelay(0);
        EXPECT_FALSE(layer->createImage(key).valid());
        EXPECT_EQ(server.requestCount(path), c.retry ? 2 : 1);
        EXPECT_TRUE(layer->createImage(TileKey(2, 2, 1, geodetic)).valid());
        EXPECT_EQ(server.requestCount(other), 1);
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
    osg::ref_ptr<TileFetcher> fetcher = new TileFetcher("[Test] ");
    const std::string path = "/held/1/0/0.png";
    const Asks::Ask ask = fetchAsk(fetcher.get(), "1/0/0", server.url(path));
    const auto soon = std::chrono::seconds(3);

    Asks leader({ask}), follower({ask}), second({ask});
    leader.start();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(path) == 1; }));
    follower.start();
    EXPECT_TRUE(waitUntil([&] { return fetcher->waiting() == 1; })) << "the follower does not wait for the read";
    follower.progress->cancel();
    EXPECT_TRUE(follower.endWithin(soon)) << "the ask waited for another's read after its own was cancelled";
    EXPECT_FALSE(leader.done);
    EXPECT_EQ(fetcher->waiting(), 0u);

    second.start();
    EXPECT_TRUE(waitUntil([&] { return fetcher->waiting() == 1; })) << "the second ask does not wait for the read";
    leader.progress->cancel();
    EXPECT_TRUE(leader.endWithin(soon)) << "the transfer went on after its request was cancelled";
    // The ask that waited for it was not cancelled: it asks the server itself, at once (a
    // cancelled read is no failure to back off from).
    EXPECT_TRUE(waitUntil([&] { return server.requestCount(path) == 2; }));
    server.release("/held/");
    ASSERT_TRUE(second.endWithin(skyvue::test::scaledLimit(std::chrono::seconds(10))));
    follower.join();
    leader.join();
    second.join();
    EXPECT_FALSE(leader.found.at(0));
    EXPECT_FALSE(follower.found.at(0));
    EXPECT_TRUE(second.found.at(0));
    for (Asks* asks : {&leader, &follower})
        EXPECT_FALSE(asks->progress->needsRetry());
    const TileFetcher::Memory memory = fetcher->memory();
    EXPECT_EQ(memory.missing, 0u);
    EXPECT_EQ(memory.backingOff, 0u);

    // A thread whose reads are cancelled (its pager is going): the read in flight ends, its
    // request is cancelled, and the key after it is not asked for.
    server.hold("/held/", std::chrono::seconds(50));
    osg::ref_ptr<ImageLayer> layer = imageLayer(server.url("/held/{z}/{x}/{y}.png"));
    Asks going({imageAsk(layer.get(), TileKey(1, 1, 0, geodetic)), imageAsk(layer.get(), TileKey(1, 2, 0, geodetic))});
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

// A rate limit (429), and a busy server that says for how long (503 with Retry-After), hold the
// whole source until the time the server gave (its Retry-After, else the tile's back-off), up to
// the back-off's maximum: no tile of the source is asked for before then, each ask is told when
// to ask again and counts no failure against its tile, and the tiles come at that time. A 503
// without Retry-After holds only the tiles it answered. Each is logged in one line saying what
// waits, however many answers say so while the wait lasts.
TEST_F(TileRead, BusyAnswersHoldTheWholeSourceUntilTheServersTime)
{
    struct Case {
        int status;
        const char* retryAfter;  // none when null
        double retryDelay, maxDelay;
        double expectedWait;
        bool holdsSource;
    };
    // A tile's own back-off of 0 leaves only the server's time to wait for.
    const Case cases[] = {
        {503, "2", 0, 60, 2.0, true},
        {429, "3", 0, 60, 3.0, true},
        {429, "3600", 0, 1.5, 1.5, true},
        {429, nullptr, 2, 60, 2.0, true},
        {503, nullptr, 2, 60, 2.0, false},
    };
    const std::string png = imageBytes(*solid(8, GL_RGB), "png");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " with Retry-After " + (c.retryAfter ? c.retryAfter : "none"));
        TileReadSettings tiles = getTileReadSettings();
        tiles.retryDelay = c.retryDelay;
        tiles.retryMaxDelay = c.maxDelay;
        setTileReadSettings(tiles);
        // Four tiles answered busy once, then served; a fifth on the same source always served.
        const std::string prefix = "/busy" + std::to_string(n) + "/", calm = "/calm" + std::to_string(n++) + "/1/4/0.png";
        HttpTestServer::Reply busy;
        busy.status = c.status;
        busy.body = "busy";
        if (c.retryAfter)
            busy.headers.emplace_back("Retry-After", c.retryAfter);
        server.failFirst(prefix, busy);
        HttpTestServer::Reply tile;
        tile.body = png;
        tile.contentType = "image/png";
        server.routeBelow(prefix, tile);
        server.route(calm, tile);
        osg::ref_ptr<TileFetcher> fetcher = new TileFetcher("[Test] ");
        auto path = [&](unsigned x) { return x < 4 ? prefix + "1/" + std::to_string(x) + "/0.png" : calm; };
        auto fetch = [&](unsigned x, ProgressCallback* progress) {
            return fetcher->fetch(std::to_string(x), server.url(path(x)), TileData::Kind::Image, progress);
        };

        // Four tiles asked at once, all answered busy together.
        skyvue::test::ScopedEarthLog log(osg::WARN);
        server.hold(prefix, std::chrono::seconds(20));
        const auto before = ProgressCallback::Clock::now();
        std::vector<osg::ref_ptr<ProgressCallback>> progress;
        for (unsigned x = 0; x < 4; ++x) progress.push_back(new ProgressCallback);
        std::vector<std::thread> threads;
        for (unsigned x = 0; x < 4; ++x)
            threads.emplace_back([&, x] { fetch(x, progress[x].get()); });
        EXPECT_TRUE(waitUntil([&] { return server.requestCountUnder(prefix) == 4; }));
        server.release(prefix);
        for (std::thread& t : threads) t.join();
        const auto answered = ProgressCallback::Clock::now();
        const auto wait = std::chrono::duration_cast<ProgressCallback::Clock::duration>(
            std::chrono::duration<double>(c.expectedWait));
        auto latest = before;
        for (unsigned x = 0; x < 4; ++x) {
            ASSERT_TRUE(progress[x]->needsRetry()) << x;
            EXPECT_GE(progress[x]->askAgainAt(), before + wait) << x;
            EXPECT_LE(progress[x]->askAgainAt(), answered + wait) << x;
            latest = std::max(latest, progress[x]->askAgainAt());
        }

        // Asked again before the server's time: none of the four is asked for, nor, while the
        // source is held, the fifth, which is told the same time and has no back-off of its own.
        for (unsigned x = 0; x < 4; ++x)
            EXPECT_EQ(fetch(x, nullptr), nullptr) << x;
        osg::ref_ptr<ProgressCallback> fifth = new ProgressCallback;
        const bool fifthCame = fetch(4, fifth.get()).valid();
        ASSERT_LT(ProgressCallback::Clock::now(), latest) << "the asks came too late to tell";
        EXPECT_EQ(server.requestCountUnder(prefix), 4);
        EXPECT_EQ(fifthCame, !c.holdsSource);
        EXPECT_EQ(server.requestCount(calm), c.holdsSource ? 0 : 1);
        if (c.holdsSource) {
            EXPECT_EQ(fifth->askAgainAt(), latest);
            EXPECT_EQ(fetcher->memory().backingOff, 4u);
        }
        const std::string what = c.holdsSource ? "; the source waits " : "; each tile answered so waits ";
        EXPECT_EQ(log->matching("Server busy (HTTP " + std::to_string(c.status) + ") at ").size(), 1u);
        EXPECT_EQ(log->matching(what).size(), 1u);

        // At that time, the tiles come.
        std::this_thread::sleep_until(latest);
        for (unsigned x = 0; x < 5; ++x) {
            EXPECT_NE(fetch(x, nullptr), nullptr) << x;
            EXPECT_EQ(server.requestCount(path(x)), x < 4 ? 2 : 1) << x;
        }
    }
}

namespace {

// ThreadSanitizer keeps shadow memory for every byte the program touches, so under it the
// process's resident memory tells nothing of what the program holds; the other builds measure it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
#else
constexpr bool kMemoryMeasured = true;
#endif

// The process's peak of resident memory, in bytes; resetPeakMemory() starts it anew from what
// is resident now.
std::uint64_t peakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}
bool resetPeakMemory() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

}  // namespace

// Floods: a PNG signature followed by hundreds of MiB, a whole 256-pixel PNG followed by 200 MB
// of zeros (with and without a length stated), several tiles at once. Each transfer ends at the
// largest tile body, the tile is refused with one line and never asked for again, and the
// process's memory grows by a few bodies at most.
TEST_F(TileRead, FloodsEndAtTheLargestTileBodyAndAreRefusedOnce)
{
    const std::string png = imageBytes(*solid(256, GL_RGB), "png");
    struct Case {
        const char* what;
        std::string body;
        std::uint64_t fill;
        bool statedLength;
    };
    const Case cases[] = {
        {"a PNG signature and 768 MiB", png.substr(0, 8), std::uint64_t(768) << 20, false},
        {"a 256-pixel PNG and 200 MB of zeros", png, 200000000, false},
        {"a 256-pixel PNG and 200 MB of zeros, length stated", png, 200000000, true},
    };
    const unsigned tilesPerCase = 2;
    std::vector<std::string> urls;
    for (unsigned i = 0; i < 3; ++i) {
        HttpTestServer::Reply flood;
        flood.body = cases[i].body;
        flood.contentType = "image/png";
        flood.fillBytes = cases[i].fill;
        flood.omitContentLength = !cases[i].statedLength;
        server.routeBelow("/flood" + std::to_string(i) + "/", flood);
        for (unsigned x = 0; x < tilesPerCase; ++x)
            urls.push_back(server.url("/flood" + std::to_string(i) + "/1/" + std::to_string(x) + "/0.png"));
    }
    GeovelaUtil::setUtilSettings(savedHttp);  // the default time-outs
    osg::ref_ptr<TileFetcher> fetcher = new TileFetcher("[Test] ");
    skyvue::test::ScopedEarthLog log(osg::WARN);
    ASSERT_TRUE(resetPeakMemory());
    const std::uint64_t start = peakMemory();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < urls.size(); ++i)
        threads.emplace_back([&, i] {
            for (int ask = 0; ask < 2; ++ask)
                EXPECT_EQ(fetcher->fetch(std::to_string(i), urls[i], TileData::Kind::Image, nullptr), nullptr) << urls[i];
        });
    for (std::thread& t : threads) t.join();
    const std::uint64_t grown = peakMemory() - start;

    const std::uint64_t limit = getTileReadSettings().bodyLimit();
    for (const std::string& url : urls) {
        EXPECT_EQ(server.requestCount(url.substr(url.find("/flood"))), 1) << url;
        EXPECT_EQ(log->matching("Refused tile " + url + ": larger than " + std::to_string(limit) + " bytes").size(), 1u)
            << url;
    }
    // Each of the four floods read at once may hold a body of the limit, grown in doubling steps;
    // the first flood read whole would take more than twice what is allowed here.
    if (kMemoryMeasured) {
        EXPECT_LT(grown, std::uint64_t(768) << 20) << grown / (1 << 20) << " MiB";
    }
}

// An exception in a read (the memory ran out, a reader threw) fails that read for a passing
// reason and ends it: asks waiting for the same tile return at once, and later asks are answered
// by the tile's back-off, then read again, never held by the read that ended.
TEST_F(TileRead, AnExceptionInAReadLeavesNoAskWaiting)
{
    // A reader of local tiles in a format of its own that runs out of memory, once the test has
    // a second ask waiting.
    struct Throwing : osgDB::ReaderWriter {
        std::atomic<int> entered{0};
        std::atomic<bool> go{false};
        Throwing() { supportsExtension("throwtile", "a reader that runs out of memory"); }
        ReadResult readImage(std::istream&, const Options*) const override
        {
            ++const_cast<Throwing*>(this)->entered;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            throw std::bad_alloc();
        }
    };
    osg::ref_ptr<Throwing> reader = new Throwing;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    const std::string dir = skyvue::test::makeTempDir("tile_read_throw");
    const std::string file = dir + "tile.throwtile";
    std::ofstream(file) << "bytes of a format only that reader reads";
    GeovelaUtil::setUtilSettings(savedHttp);  // the default time-outs: a waiter would wait 75 s
    setRetryDelay(600);

    osg::ref_ptr<TileFetcher> fetcher = new TileFetcher("[Test] ");
    skyvue::test::ScopedEarthLog log(osg::WARN);
    osg::ref_ptr<ProgressCallback> first = new ProgressCallback, waiting = new ProgressCallback;
    std::atomic<bool> firstReturned{false}, waiterReturned{false};
    std::atomic<bool> threw{false};
    std::thread reading([&] {
        try {
            EXPECT_EQ(fetcher->fetch("t", file, TileData::Kind::Image, first.get()), nullptr);
        } catch (...) {
            threw = true;
        }
        firstReturned = true;
    });
    while (!reader->entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::thread waiter([&] {
        EXPECT_EQ(fetcher->fetch("t", file, TileData::Kind::Image, waiting.get()), nullptr);
        waiterReturned = true;
    });
    EXPECT_TRUE(waitUntil([&] { return fetcher->waiting() == 1; })) << "the second ask does not wait for the read";
    reader->go = true;
    const auto thrown = std::chrono::steady_clock::now();
    while (!(firstReturned && waiterReturned) && std::chrono::steady_clock::now() - thrown < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool returned = firstReturned && waiterReturned;
    reading.join();
    waiter.join();
    EXPECT_TRUE(returned) << "an ask waited for a read that had ended";
    EXPECT_FALSE(threw) << "the failure reached the caller";
    EXPECT_TRUE(first->needsRetry());
    EXPECT_TRUE(waiting->needsRetry());
    EXPECT_EQ(log->matching("Read of " + file + " failed").size(), 1u);

    // Asked again: the back-off answers at once; after it, a new read.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(fetcher->fetch("t", file, TileData::Kind::Image, nullptr), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(fetcher->reads(), 1u);
    setRetryDelay(0);
    EXPECT_EQ(fetcher->fetch("t", file, TileData::Kind::Image, nullptr), nullptr);
    EXPECT_EQ(fetcher->reads(), 2u);
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
}

// The latest tiles kept count their bytes: large tiles, all let go by their callers, hold no more
// than the budget; a tile pushed out is read again when asked for.
TEST_F(TileRead, TheLatestTilesKeptStayWithinTheirByteBudget)
{
    const std::string dir = skyvue::test::makeTempDir("tile_read_budget");
    const std::string png = imageBytes(*solid(2048, GL_RGBA), "png");  // 16 MiB decoded
    const unsigned tiles = 8;
    for (unsigned x = 0; x < tiles; ++x)
        std::ofstream(dir + std::to_string(x) + ".png", std::ios::binary) << png;
    const std::uint64_t budget = getTileReadSettings().recentBytes;
    osg::ref_ptr<TileFetcher> fetcher = new TileFetcher("[Test] ");
    for (unsigned x = 0; x < tiles; ++x) {
        EXPECT_NE(fetcher->fetch(std::to_string(x), dir + std::to_string(x) + ".png", TileData::Kind::Image, nullptr),
                  nullptr);
        const TileFetcher::Memory memory = fetcher->memory();
        EXPECT_LE(memory.recentBytes, budget) << x;
        EXPECT_GE(memory.recentTiles, 1u) << x;
    }
    EXPECT_EQ(fetcher->memory().recentTiles, budget / (std::uint64_t(16) << 20));
    // The latest is kept, the first was pushed out.
    EXPECT_NE(fetcher->fetch(std::to_string(tiles - 1), dir + std::to_string(tiles - 1) + ".png",
                             TileData::Kind::Image, nullptr),
              nullptr);
    EXPECT_EQ(fetcher->reads(), tiles);
    EXPECT_NE(fetcher->fetch("0", dir + "0.png", TileData::Kind::Image, nullptr), nullptr);
    EXPECT_EQ(fetcher->reads(), tiles + 1);
}

// The latest tiles kept are one budget for the process, not one per source: many sources reading
// through one server, one after the other and from several threads at once, keep no more together
// than the budget, each still serving its latest tile without a request; a source that goes
// leaves its share to the others.
TEST_F(TileRead, ManySourcesShareOneBudgetOfLatestTiles)
{
    const std::string png = imageBytes(*solid(128, GL_RGBA), "png");  // 64 KiB decoded
    const std::uint64_t tileBytes = 128 * 128 * 4;
    TileReadSettings tiles = getTileReadSettings();
    tiles.recentBytes = 16 * tileBytes;
    setTileReadSettings(tiles);
    HttpTestServer::Reply tile;
    tile.body = png;
    tile.contentType = "image/png";
    server.routeBelow("/many/", tile);

    const unsigned sources = 32, tilesEach = 8, threads = 4;
    std::vector<osg::ref_ptr<TileFetcher>> fetchers;
    for (unsigned i = 0; i < sources; ++i) fetchers.push_back(new TileFetcher("[Test] "));
    auto location = [&](unsigned source, unsigned t) {
        return server.url("/many/" + std::to_string(source) + "/" + std::to_string(t) + ".png");
    };
    auto kept = [&] {
        std::uint64_t bytes = 0;
        for (const auto& f : fetchers) bytes += f->memory().recentBytes;
        return bytes;
    };

    // One after the other: the sum stays within the budget after every read.
    for (unsigned t = 0; t < tilesEach; ++t)
        for (unsigned i = 0; i < sources; ++i) {
            ASSERT_NE(fetchers[i]->fetch(std::to_string(t), location(i, t), TileData::Kind::Image, nullptr), nullptr);
            ASSERT_LE(kept(), tiles.recentBytes) << "source " << i << ", tile " << t;
        }
    EXPECT_EQ(kept(), tiles.recentBytes);
    // The latest tile read is kept: asked again, no request.
    const unsigned last = sources - 1;
    EXPECT_NE(fetchers[last]->fetch(std::to_string(tilesEach - 1), location(last, tilesEach - 1),
                                    TileData::Kind::Image, nullptr),
              nullptr);
    EXPECT_EQ(server.requestCount("/many/" + std::to_string(last) + "/" + std::to_string(tilesEach - 1) + ".png"), 1);

    // From several threads at once, every source reading new tiles.
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < threads; ++r)
        readers.emplace_back([&, r] {
            for (unsigned t = tilesEach; t < 2 * tilesEach; ++t)
                for (unsigned i = r; i < sources; i += threads)
                    EXPECT_NE(fetchers[i]->fetch(std::to_string(t), location(i, t), TileData::Kind::Image, nullptr),
                              nullptr);
        });
    for (std::thread& t : readers) t.join();
    EXPECT_LE(kept(), tiles.recentBytes);
    EXPECT_LE(TileFetcher::recentOfAll().recentBytes, tiles.recentBytes);
    EXPECT_EQ(server.requestCountUnder("/many/"), int(2 * sources * tilesEach));

    // A source that goes takes its tiles with it.
    ASSERT_NE(fetchers[last]->fetch("new", location(last, 2 * tilesEach), TileData::Kind::Image, nullptr), nullptr);
    const std::uint64_t all = TileFetcher::recentOfAll().recentBytes, itsOwn = fetchers[last]->memory().recentBytes;
    ASSERT_GT(itsOwn, 0u);
    fetchers.pop_back();
    EXPECT_EQ(TileFetcher::recentOfAll().recentBytes, all - itsOwn);
}

// Hours of a session over ever new tiles: the missing tiles and the back-offs a source remembers
// stay within their bound, the oldest forgotten first (asked for again, they cost one request).
TEST_F(TileRead, RememberedTilesStayBoundedOverALongSession)
{
    TileReadSettings tiles = getTileReadSettings();
    tiles.rememberedTiles = 100;
    setTileReadSettings(tiles);
    const std::string dir = skyvue::test::makeTempDir("tile_read_remembered");
    osg::ref_ptr<TileFetcher> fetcher = new TileFetcher("[Test] ");

    // Tiles missing from a folder, a new one every few seconds for a day.
    const unsigned missing = 30000;
    for (unsigned i = 0; i < missing; ++i) {
        fetcher->fetch("m" + std::to_string(i), dir + std::to_string(i) + ".png", TileData::Kind::Image, nullptr);
        ASSERT_LE(fetcher->memory().missing, 100u) << i;
    }
    EXPECT_EQ(fetcher->reads(), missing);
    fetcher->fetch("m" + std::to_string(missing - 1), dir + "last.png", TileData::Kind::Image, nullptr);
    EXPECT_EQ(fetcher->reads(), missing) << "the latest is remembered";
    fetcher->fetch("m0", dir + "0.png", TileData::Kind::Image, nullptr);
    EXPECT_EQ(fetcher->reads(), missing + 1) << "the oldest was forgotten";

    // Tiles a server fails for a passing reason, each backing off.
    HttpTestServer::Reply failing;
    failing.status = 500;
    server.routeBelow("/failing/", failing);
    for (unsigned i = 0; i < 300; ++i) {
        fetcher->fetch("f" + std::to_string(i), server.url("/failing/" + std::to_string(i) + ".png"),
                       TileData::Kind::Image, nullptr);
        ASSERT_LE(fetcher->memory().backingOff, 100u) << i;
    }
    EXPECT_EQ(fetcher->memory().backingOff, 100u);
    EXPECT_EQ(server.requestCountUnder("/failing/"), 300);
}

}  // namespace

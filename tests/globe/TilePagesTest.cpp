// Pages in the browser stand-in against tile servers on 127.0.0.1 that stall, run out of tiles
// or send hostile bytes: the page's calls stay bounded, the viewer survives, and the server's
// own log shows one request per tile.
#include "support/GlobeTileSet.h"
#include "support/HostRun.h"
#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"
#include "support/TileBytes.h"
#include "support/TestEnv.h"
#include "support/TestTime.h"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

using skyvue::test::HostRun;
using skyvue::test::HostWatch;
using skyvue::test::HttpTestServer;
using skyvue::test::RequestsForPage;
using skyvue::test::imageBytes;
using skyvue::test::patchWords;

namespace {

// How long the host may take to exit after the page's last call: the page's end, the engine's
// and the plug-in's teardown and the process's exit, which with the sanitizers' checks on a busy
// machine take seconds even for a page without a globe; far from the transfer time-out (60 s)
// that a read still in flight would wait out.
constexpr double kExitBound = 15.0;

// skyvue-host running a page of tile_pages/, its output in the test's folder.
HostRun runPage(const std::string& page, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv, int boundSeconds, const std::string& dir,
                const HostWatch& watch = nullptr, const std::function<bool()>& until = nullptr)
{
    return skyvue::test::runHostPage(SKYVUE_SOURCE_DIR "/tests/globe/tile_pages/" + page, args, extraEnv,
                                     boundSeconds, dir + page + ".log", watch, until);
}

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class TilePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(skyvue::test::useTestDisplay());
        dir = skyvue::test::makeTempDir("tile_pages_" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    std::string writeEarthFile(const std::string& text, const std::string& name = "world")
    {
        const std::string path = dir + name + ".earth";
        std::ofstream(path) << text;
        return path;
    }
    // Short time-outs (unless the defaults are asked for), and a cache of the test's own.
    std::vector<std::string> env(bool shortTimeOuts = true) const
    {
        std::vector<std::string> e = {"OSG_FILE_CACHE=" + dir + "cache", "SKYVUE_MODEL_CONFIG_HOST=",
                                      "LP_NUM_THREADS=0"};
        if (shortTimeOuts) {
            e.push_back("SKYVUE_HTTP_TIMEOUT=1");
            e.push_back("SKYVUE_HTTP_CONNECT_TIMEOUT=1");
        }
        return e;
    }

    std::string dir;
};

// Reads that stall under the default time-outs (10 s to connect, 60 s in all), in flight and
// queued: neither a detach (the page checks) nor the browser's exit waits for them. The host
// process is gone soon after the page's last call, whether the page ends with the reads in
// flight, detaches, or detaches and attaches again (whose reads stall too).
class TilePagesExit : public TilePages {
protected:
    // stall.js loading target (an earth file or a model by URL), told the stalled reads that
    // `reads` counts, once for each way the page ends.
    void expectExitsWithReadsInFlight(const std::string& target, const std::function<int()>& reads,
                                      const std::vector<std::string>& extraEnv = {}, int atLeast = 2)
    {
        std::vector<std::string> environment = env(false);
        environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
        for (const char* last : {"end", "detach", "reattach"}) {
            SCOPED_TRACE(last);
            RequestsForPage requests(dir + "requests.js");
            double lastCall = -1.0;
            const int before = reads();
            // Tells the page the reads of this run, and notes from outside when the page made its
            // last call.
            const HostWatch watch = [&](double seconds, const std::string& output) {
                requests.tell(reads() - before);
                if (lastCall < 0 && output.find("the page's last call") != std::string::npos)
                    lastCall = seconds;
            };
            const HostRun run =
                runPage("stall.js", {target, requests.path(), last, std::to_string(atLeast)}, environment,
                        int(90 * skyvue::test::timeFactor()), dir, watch);
            ASSERT_TRUE(run.finished) << run.output;
            EXPECT_EQ(run.exitCode, 0) << run.output;
            ASSERT_GE(lastCall, 0.0) << run.output;
            std::cout << last << ": the host exited " << run.seconds - lastCall << " s after the page's last call"
                      << std::endl;
            EXPECT_LT(run.seconds - lastCall, kExitBound) << run.output;
            EXPECT_GE(reads() - before, atLeast);
        }
    }
};

// Tiles from a server that takes connections and never answers, for an earth file with an
// image and an elevation layer on it.
TEST_F(TilePagesExit, SilentServerHoldsNeitherADetachNorTheExit)
{
    HttpTestServer server;
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.routeBelow("/world/", silent);
    const std::string earth = writeEarthFile(skyvue::test::globe::fixtureEarthFile(server.url("/world")));
    expectExitsWithReadsInFlight(earth, [&] { return server.requestCountUnder("/world/"); });
    server.stop();
}

// The other reads that stall: cells of a building by URL (27 of them around the view, more than
// the pager's network threads take at once, so most wait in its queue), cells that are earth
// files by URL, and tiles from a host whose name lookup never ends (a stand-in resolver that
// takes a minute for that one name, then gives 127.0.0.1).
TEST_F(TilePagesExit, StalledCellsAndLookupsHoldNeitherADetachNorTheExit)
{
    HttpTestServer server;
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.routeBelow("/building/", silent);
    server.routeBelow("/world/", silent);

    for (const char* cells : {"osgb", "earth"}) {
        SCOPED_TRACE(std::string("cells of ") + cells);
        // Cells a million units wide: the home view of the small root lies in the middle one.
        skyvue::test::PagedModel model = skyvue::test::makeCellGrid(1e6f, 3, 3, 3);
        model.boundRadius = 20.f;
        const std::string folder = dir + cells + "/";
        osg::ref_ptr<osg::PagedLOD> root = skyvue::test::writeCellPagedModel(folder, model);
        ASSERT_TRUE(root.valid());
        for (unsigned i = 0; i < root->getNumFileNames(); ++i)
            root->setFileName(i, osgDB::getNameLessExtension(root->getFileName(i)) + "." + cells);
        ASSERT_TRUE(skyvue::test::writeNode(*root, folder + "building.osgb"));
        const std::string rootPath = std::string("/building/") + cells + "/building.osgb";
        HttpTestServer::Reply rootFile;
        rootFile.filePath = folder + "building.osgb";
        server.route(rootPath, rootFile);
        const std::string prefix = std::string("/building/") + cells + "/";
        expectExitsWithReadsInFlight(
            server.url(rootPath),
            [&] { return server.requestCountUnder(prefix) - server.requestCount(rootPath); }, {}, 4);
    }

    SCOPED_TRACE("a lookup that never ends");
    const std::string slowHost = "unresolving.skyvue.test";
    std::string url = server.url("/world");
    url.replace(url.find("127.0.0.1"), 9, slowHost);
    const std::string earth = writeEarthFile(skyvue::test::globe::fixtureEarthFile(url), "unresolving");
    const std::string lookups = dir + "lookups.txt";
    expectExitsWithReadsInFlight(
        earth, [&] { return occurrences(skyvue::test::fileText(lookups), slowHost); },
        skyvue::test::slowResolverEnvironment(slowHost, lookups));
    EXPECT_EQ(server.requestCountUnder("/world/"), 0) << "the lookups ended before the reads";
    server.stop();
}

// A tile set of level 0 only, under a terrain that makes its level-1 tiles all the same
// ("min_lod"): the tiles past the data, asked for as the globe is built, get 404 and are asked
// for once each; the level-0 tiles that stand in for them are downloaded once each. (Without the
// forced level, no tile past the end of the data is made, and nothing stands in for one.)
TEST_F(TilePages, MissingTilesAreAskedForOnce)
{
    skyvue::test::globe::TileSetLayout layout;
    layout.everywhere = 0;
    layout.deepest = 0;
    ASSERT_TRUE(skyvue::test::globe::writeFixtureTileSet(dir + "tiles", layout));
    HttpTestServer server;
    server.serveFolder("/world/", dir + "tiles");
    const std::string earth =
        writeEarthFile(skyvue::test::globe::fixtureEarthFile(server.url("/world"), "min_lod=\"1\""));
    // The page ends once tiles past the data and tiles of it were asked for (its end cancels the
    // reads in flight).
    RequestsForPage requests(dir + "requests.js");
    const HostWatch watch = [&](double, const std::string&) {
        int past = 0, data = 0;
        for (const auto& [path, count] : server.requestCounts())
            ++(path.find("/world/img/0/") == 0 || path.find("/world/dem/0/") == 0 ? data : past);
        requests.tell(past > 0 && data > 0 ? 1 : 0);
    };
    const HostRun run = runPage("globe_frames.js", {earth, "60", requests.path(), "1"}, env(), 120, dir, watch);
    server.stop();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;

    int missing = 0, existing = 0;
    for (const auto& [path, count] : server.requestCounts()) {
        EXPECT_EQ(count, 1) << path;
        const bool level0 = path.find("/world/img/0/") == 0 || path.find("/world/dem/0/") == 0;
        ++(level0 ? existing : missing);
    }
    EXPECT_GT(missing, 0) << "no tile past the end of the data was asked for";
    EXPECT_GT(existing, 0) << "no tile of the data was asked for";
}

// Truncated PNG files, garbage, an HTML page sent with status 200, an OSG image file stating
// more pixels than it carries and an OSG heightfield whose area wraps: each is refused (one
// log line, one request) and the viewer goes on drawing, in every build (the plain Release
// build crashed on the heightfield).
TEST_F(TilePages, HostileTilesAreRefusedAndTheViewerGoesOn)
{
    skyvue::test::globe::TileSetLayout layout;
    layout.everywhere = 0;
    layout.deepest = 0;
    ASSERT_TRUE(skyvue::test::globe::writeFixtureTileSet(dir + "tiles", layout));

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(64, 64, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 90, image->getTotalSizeInBytes());
    const std::string png = imageBytes(*image, "png");
    osg::ref_ptr<osg::Image> small = new osg::Image;
    small->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    const std::string shortImage = patchWords(imageBytes(*small, "osgb"), {2, 2, 1}, {512, 512, 1});
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(3, 2);
    std::ostringstream hfBytes;
    osgDB::Registry::instance()->getReaderWriterForExtension("osgb")->writeObject(*hf, hfBytes, nullptr);
    const std::string hugeHeightField = patchWords(hfBytes.str(), {3, 2}, {65536, 65536});

    const std::string hostile[] = {png.substr(0, png.size() / 2), "\x01\x02garbage\xfe",
                                   "<!DOCTYPE html><html><body>Service unavailable</body></html>", shortImage};
    HttpTestServer server;
    server.serveFolder("/world/", dir + "tiles");
    std::vector<std::string> hostilePaths;
    // Level 1: the children of the root tiles, read while loadearthfile builds the globe.
    for (unsigned x = 0; x < 4; ++x)
        for (unsigned y = 0; y < 2; ++y) {
            const std::string tile = "1/" + std::to_string(x) + "/" + std::to_string(y);
            HttpTestServer::Reply reply;
            reply.body = hostile[(x + y) % 4];
            server.route("/world/img/" + tile + ".png", reply);
            reply.body = (x + y) % 2 ? hugeHeightField : hostile[(x + y) % 4];
            server.route("/world/dem/" + tile + ".osgb", reply);
            hostilePaths.push_back("/world/img/" + tile + ".png");
            hostilePaths.push_back("/world/dem/" + tile + ".osgb");
        }
    // A mercator layer whose every tile states 512 x 512 pixels in 16 bytes: the round map
    // mosaics them.
    HttpTestServer::Reply mercator;
    mercator.body = shortImage;
    server.routeBelow("/mercator/", mercator);

    std::string earth = skyvue::test::globe::fixtureEarthFile(server.url("/world"));
    earth.insert(earth.find("  <elevation"), "  <image name=\"mercator\" driver=\"xyz\" profile=\"spherical-mercator\" url=\"" +
                                                 server.url("/mercator/{z}/{x}/{y}.png") + "\"/>\n");
    // The page ends once every hostile tile was asked for (its end cancels the reads in flight).
    // Bytes that are no tile at all (the garbage, the HTML page) are asked for again after their
    // back-off, which outlasts the run here.
    RequestsForPage requests(dir + "requests.js");
    const HostWatch watch = [&](double, const std::string&) {
        int asked = 0;
        for (const std::string& path : hostilePaths)
            asked += server.requestCount(path) > 0 ? 1 : 0;
        requests.tell(asked);
    };
    std::vector<std::string> environment = env();
    environment.push_back("SKYVUE_TILE_RETRY_DELAY=600");
    const HostRun run = runPage("globe_frames.js",
                                {writeEarthFile(earth), "30", requests.path(), std::to_string(hostilePaths.size())},
                                environment, 120, dir, watch);
    server.stop();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("frames drawn with the globe"), std::string::npos) << run.output;

    for (const std::string& path : hostilePaths) {
        EXPECT_EQ(server.requestCount(path), 1) << path;
        EXPECT_EQ(occurrences(run.output, "Refused tile " + server.url(path) + ":"), 1) << path;
    }
    int mercatorTiles = 0;
    for (const auto& [path, count] : server.requestCounts())
        if (path.find("/mercator/") == 0) {
            EXPECT_EQ(count, 1) << path;
            ++mercatorTiles;
        }
    EXPECT_GT(mercatorTiles, 0);
}

// The level of a tile of the layer ("/world/img/5/20/6.png" is 5 of "/world/img/"); -1 for
// other paths.
int levelOf(const std::string& path, const std::string& layer)
{
    if (path.compare(0, layer.size(), layer) != 0)
        return -1;
    return std::atoi(path.c_str() + layer.size());
}

// Each tile's first request answered "busy" (503, or 429 with a Retry-After), every later one
// served, as loaded servers do: a near view's detail keeps arriving, level after level, at the
// default back-off, and a terrain whose root tiles lie at level 2 ("first_lod") gets every root
// tile it shows, with no hole left where the first request failed. (Detail counts at its level or
// deeper: a tile its children hide, which they show in its place, is not drawn and not renewed.)
TEST_F(TilePages, DetailKeepsArrivingFromAServerThatFailsEachTileOnce)
{
    skyvue::test::globe::TileSetLayout layout;  // every tile to level 3, to 6 around (90, 30)
    ASSERT_TRUE(skyvue::test::globe::writeFixtureTileSet(dir + "tiles", layout));
    struct Case {
        const char* what;
        int status;
        const char* retryAfter;
        const char* terrain;
        const char* viewpoint;
        int level;        // image tiles of this level or deeper asked for again in time:
        int servedTiles;  // at least so many of them (detail keeps arriving)
    };
    const Case cases[] = {
        {"503, near view", 503, nullptr, "", "90,30,0,0,-90,150000", 4, 1},
        {"429 with Retry-After, near view", 429, "1", "", "90,30,0,0,-90,150000", 6, 1},
        {"503, first_lod 2, the whole globe", 503, nullptr, "first_lod=\"2\"", "", 3, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server;
        server.serveFolder("/world/", dir + "tiles");
        HttpTestServer::Reply busy;
        busy.status = c.status;
        busy.body = "busy";
        if (c.retryAfter)
            busy.headers.emplace_back("Retry-After", c.retryAfter);
        server.failFirst("/world/", busy);
        const std::string earth =
            writeEarthFile(skyvue::test::globe::fixtureEarthFile(server.url("/world"), c.terrain));
        auto served = [&] {
            int tiles = 0;
            for (const auto& [path, count] : server.requestCounts())
                tiles += levelOf(path, "/world/img/") >= c.level && count >= 2 ? 1 : 0;
            return tiles;
        };
        // The default time-outs and back-off (5 s a level): well within the bound (which the page
        // and the run stretch by the build's factor).
        const HostRun run = runPage("view_for.js", {earth, c.viewpoint, "60"}, env(false), 60, dir, nullptr,
                                    [&] { return served() >= c.servedTiles; });
        const int tiles = served();
        server.stop();
        EXPECT_TRUE(run.stopped) << tiles << " image tiles of level " << c.level << " or deeper asked for again in "
                                 << run.seconds << " s\n"
                                 << run.output;
        for (const auto& [path, count] : server.requestCounts())
            EXPECT_LE(count, 2) << path << ": asked for again only once it was due";
    }
}

// One layer fails each tile's first request (of some levels) while the other answers, beside the
// same globe from a healthy server, in a low view from the sea towards a coast whose land stands
// 2000 m high: the failed tiles are asked for again once due, the failing globe gets to the end
// of the data as the healthy one does, and its picture comes to match the healthy one's. (Tiles
// built with their ancestors' data for the layer that failed were kept so: the imagery stayed
// white, the land as low as the sea.)
TEST_F(TilePages, DetailKeepsArrivingWhenOneLayerFailsEachTileOnce)
{
    skyvue::test::globe::TileSetLayout layout;  // every tile to level 3, to 6 around the coast
    layout.focusLon = 0.0;
    const std::string viewpoint = "-0.05,30,0,90,-3,10000";
    const int end = int(layout.deepest) + 1;  // the level past the data
    ASSERT_TRUE(skyvue::test::globe::writeFixtureTileSet(dir + "tiles", layout));
    HttpTestServer::Reply busy;
    busy.status = 503;
    busy.body = "busy";
    const auto answerBusy = [&](HttpTestServer& server, const std::string& prefix) { server.failFirst(prefix, busy); };
    const auto spoil = [](HttpTestServer::Damage damage) {
        return [damage](HttpTestServer& server, const std::string& prefix) { server.damageFirst(prefix, damage); };
    };
    struct Case {
        const char* what;
        std::string layer;       // the failing one's paths
        int fromLevel, toLevel;  // its tiles of these levels fail once
        std::function<void(HttpTestServer&, const std::string& prefix)> fail;
    };
    // Bodies are spoiled only where there are tiles: past the data a 404 stays a 404.
    const Case cases[] = {
        {"imagery 503", "/world/img/", 0, end, answerBusy},
        {"elevation 503", "/world/dem/", 0, end, answerBusy},
        {"elevation 503 from level 3", "/world/dem/", 3, end, answerBusy},
        {"imagery cut off", "/world/img/", 0, end - 1, spoil(HttpTestServer::Damage::CutOff)},
        {"imagery with a corrupt gzip stream", "/world/img/", 0, end - 1, spoil(HttpTestServer::Damage::CorruptGzip)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer healthy, failing;
        healthy.serveFolder("/world/", dir + "tiles");
        failing.serveFolder("/world/", dir + "tiles");
        for (int level = c.fromLevel; level <= c.toLevel; ++level)
            c.fail(failing, c.layer + std::to_string(level) + "/");
        const auto failed = [&](const std::string& path) {
            const int level = levelOf(path, c.layer);
            return level >= c.fromLevel && level <= c.toLevel;
        };
        // Whether a globe's server was asked for a tile of the level (of either layer), and got
        // it: asked for again where it failed.
        const auto got = [&](const HttpTestServer& server, int level, bool onlyFailingLayer) {
            for (const auto& [path, count] : server.requestCounts()) {
                const bool ofLevel = levelOf(path, c.layer) == level ||
                                     (!onlyFailingLayer && levelOf(path, "/world/img/") == level) ||
                                     (!onlyFailingLayer && levelOf(path, "/world/dem/") == level);
                if (ofLevel && count >= (failed(path) && &server == &failing ? 2 : 1))
                    return true;
            }
            return false;
        };
        // Both globes reached the level past the data, and the failing one got the failing
        // layer's tiles of the finest level.
        const auto caughtUp = [&] {
            return got(healthy, end, false) && got(failing, end, false) && got(failing, end - 1, true);
        };
        RequestsForPage requests(dir + "requests.js");
        const HostWatch watch = [&](double, const std::string&) { requests.tell(caughtUp() ? 1 : 0); };
        const HostRun run = runPage(
            "beside_healthy.js",
            {writeEarthFile(skyvue::test::globe::fixtureEarthFile(healthy.url("/world")), "healthy"),
             writeEarthFile(skyvue::test::globe::fixtureEarthFile(failing.url("/world")), "failing"), viewpoint,
             requests.path(), "0.002"},
            env(false), 240, dir, watch);
        healthy.stop();
        failing.stop();
        EXPECT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (const auto& [path, count] : failing.requestCounts())
            EXPECT_LE(count, failed(path) ? 2 : 1) << path << ": asked for again only once it was due";
    }
}

// Floods sent as tiles: a PNG signature followed by 768 MiB, and a whole 256-pixel PNG followed
// by 200 MB of zeros, for four of the tiles the globe asks for first, with the largest tile body
// at 4 MiB: each transfer ends there, each tile is refused with one line and asked for once, and
// the browser's memory grows by far less than the smaller flood would take read whole.
TEST_F(TilePages, FloodedTilesCostTheBrowserNoMoreThanTheirLimit)
{
    skyvue::test::globe::TileSetLayout layout;
    layout.everywhere = 0;
    layout.deepest = 0;
    ASSERT_TRUE(skyvue::test::globe::writeFixtureTileSet(dir + "tiles", layout));
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(256, 256, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 90, image->getTotalSizeInBytes());
    const std::string png = imageBytes(*image, "png");

    HttpTestServer server;
    server.serveFolder("/world/", dir + "tiles");
    std::vector<std::string> floods;
    for (unsigned x = 0; x < 4; ++x)
        for (unsigned y = 0; y < 1; ++y) {
            HttpTestServer::Reply flood;
            const bool signatureOnly = x % 2 == 0;
            flood.body = signatureOnly ? png.substr(0, 8) : png;
            flood.fillBytes = signatureOnly ? std::uint64_t(768) << 20 : 200000000;
            flood.omitContentLength = true;
            flood.contentType = "image/png";
            const std::string path = "/world/img/1/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
            server.route(path, flood);
            floods.push_back(path);
        }
    const std::string earth = writeEarthFile(skyvue::test::globe::fixtureEarthFile(server.url("/world")));
    const std::uint64_t limit = std::uint64_t(4) << 20;
    std::vector<std::string> environment = env(false);
    environment.push_back("SKYVUE_TILE_MAX_BYTES=" + std::to_string(limit));
    // The same page against the same tiles served whole: the browser's own memory.
    HttpTestServer plain;
    plain.serveFolder("/world/", dir + "tiles");
    const HostRun base = runPage(
        "globe_frames.js", {writeEarthFile(skyvue::test::globe::fixtureEarthFile(plain.url("/world")), "plain"), "30"},
        environment, 120, dir);
    plain.stop();
    // The page ends once every flood was refused (its end cancels the reads in flight).
    RequestsForPage refusals(dir + "refusals.js");
    const HostWatch watch = [&](double, const std::string& output) {
        int refused = 0;
        for (const std::string& path : floods)
            refused += output.find("Refused tile " + server.url(path)) != std::string::npos ? 1 : 0;
        refusals.tell(refused);
    };
    const HostRun run = runPage("globe_frames.js", {earth, "30", refusals.path(), std::to_string(floods.size())},
                                environment, 120, dir, watch);
    server.stop();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& path : floods) {
        EXPECT_EQ(server.requestCount(path), 1) << path;
        EXPECT_EQ(occurrences(run.output, "Refused tile " + server.url(path) + ": larger than " +
                                              std::to_string(limit) + " bytes"),
                  1)
            << path;
    }
    ASSERT_TRUE(base.finished) << base.output;
    std::cout << "the browser's peak memory: " << run.peakMemory / (1 << 20) << " MiB with the floods, "
              << base.peakMemory / (1 << 20) << " MiB without" << std::endl;
    // A read holds at most a body of the limit, grown in doubling steps (the last step holds one
    // and a half), and a few run at once; in every build that is some tens of MiB, the
    // sanitizer's quarantine of the bodies freed included. The smaller flood read whole would
    // take 200 MB more, the larger 768 MiB.
    EXPECT_LT(run.peakMemory, base.peakMemory + (std::uint64_t(128) << 20))
        << run.peakMemory / (1 << 20) << " MiB against " << base.peakMemory / (1 << 20) << " MiB";
}

}  // namespace

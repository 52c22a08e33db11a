// Pages in the browser stand-in against tile servers on 127.0.0.1 that stall, run out of tiles
// or send hostile bytes: the page's calls stay bounded, the viewer survives, and the server's
// own log shows one request per tile.
#include "support/GlobeTileSet.h"
#include "support/HttpTestServer.h"
#include "support/TileBytes.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Registry>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using skyvue::test::HttpTestServer;
using skyvue::test::imageBytes;
using skyvue::test::patchWords;

namespace {

// How long the host may take to exit after the page's last call: the page's end, the engine's
// and the plug-in's teardown and the process's exit, which with the sanitizers' checks on a busy
// machine take seconds even for a page without a globe; far from the transfer time-out (60 s)
// that a read still in flight would wait out.
constexpr double kExitBound = 15.0;

struct HostRun {
    bool finished = false;  // within the bound
    int exitCode = -1;      // -1 when killed by a signal
    double seconds = 0;
    std::string output;     // standard output and error
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the script that tells a page (stall.js, globe_frames.js) the requests of interest the
// server has seen, when that number changed.
class RequestsForPage
{
public:
    explicit RequestsForPage(std::string path) : _path(std::move(path)) {}
    ~RequestsForPage() { std::remove(_path.c_str()); }
    const std::string& path() const { return _path; }
    void tell(int seen)
    {
        if (seen == _told)
            return;
        std::ofstream(_path + ".new") << "serverRequests = " << seen << ";\n";
        std::rename((_path + ".new").c_str(), _path.c_str());
        _told = seen;
    }

private:
    std::string _path;
    int _told = -1;
};

// Called while the host runs, every few milliseconds, with the seconds since its start and its
// output so far.
using HostWatch = std::function<void(double seconds, const std::string& output)>;

// skyvue-host running a page of tile_pages/ with the arguments and extra environment; killed
// when it runs past boundSeconds.
HostRun runPage(const std::string& page, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv, int boundSeconds, const std::string& dir,
                const HostWatch& watch = nullptr)
{
    const char* build = std::getenv("SKYVUE_BUILD_DIR");
    const std::string host = std::string(build ? build : ".") + "/bin/skyvue-host";
    std::vector<std::string> argv = {host, "--include-dir", SKYVUE_SOURCE_DIR "/tests/support/pages",
                                     SKYVUE_SOURCE_DIR "/tests/globe/tile_pages/" + page};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // Everything exec needs is made before the fork: the child of a threaded process may not
    // allocate.
    std::vector<char*> argvp, envp;
    for (std::string& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string logPath = dir + page + ".log";
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    HostRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argvp[0], argvp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fd);
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(boundSeconds)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        if (watch)
            watch(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), fileText(logPath));
        std::this_thread::sleep_for(std::chrono::milliseconds(watch ? 10 : 50));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = fileText(logPath);
    return run;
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
    std::string writeEarthFile(const std::string& text)
    {
        const std::string path = dir + "world.earth";
        std::ofstream(path) << text;
        return path;
    }
    // Short time-outs, and a cache of the test's own.
    std::vector<std::string> env() const
    {
        return {"SKYVUE_HTTP_TIMEOUT=1", "SKYVUE_HTTP_CONNECT_TIMEOUT=1", "OSG_FILE_CACHE=" + dir + "cache",
                "SKYVUE_MODEL_CONFIG_HOST=", "LP_NUM_THREADS=0"};
    }

    std::string dir;
};

// A server that takes connections and never answers, an earth file with an image and an
// elevation layer on it, the default time-outs (10 s to connect, 60 s in all): with the root
// tiles' reads in flight, neither a detach (the page checks) nor the browser's exit waits for
// them. The host process is gone soon after the page's last call, whether the page ends with
// the reads in flight, detaches, or detaches and attaches again (whose reads stall too).
class TilePagesExit : public TilePages {};

TEST_F(TilePagesExit, SilentServerHoldsNeitherADetachNorTheExit)
{
    HttpTestServer server;
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.routeBelow("/world/", silent);
    const std::string earth = writeEarthFile(skyvue::test::globe::fixtureEarthFile(server.url("/world")));
    const std::vector<std::string> defaultTimeOuts = {"OSG_FILE_CACHE=" + dir + "cache", "SKYVUE_MODEL_CONFIG_HOST=",
                                                      "LP_NUM_THREADS=0"};

    for (const char* last : {"end", "detach", "reattach"}) {
        SCOPED_TRACE(last);
        RequestsForPage requests(dir + "requests.js");
        double lastCall = -1.0;
        // Tells the page what the server has seen, and notes from outside when the page made
        // its last call.
        const HostWatch watch = [&](double seconds, const std::string& output) {
            requests.tell(server.requestCountUnder("/world/"));
            if (lastCall < 0 && output.find("the page's last call") != std::string::npos)
                lastCall = seconds;
        };
        const int before = server.totalRequests();
        const HostRun run = runPage("stall.js", {earth, requests.path(), last}, defaultTimeOuts, 90, dir, watch);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(lastCall, 0.0) << run.output;
        std::cout << last << ": the host exited " << run.seconds - lastCall << " s after the page's last call"
                  << std::endl;
        EXPECT_LT(run.seconds - lastCall, kExitBound) << run.output;
        EXPECT_GE(server.totalRequests() - before, 2);
    }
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
    RequestsForPage requests(dir + "requests.js");
    const HostWatch watch = [&](double, const std::string&) {
        int asked = 0;
        for (const std::string& path : hostilePaths)
            asked += server.requestCount(path) > 0 ? 1 : 0;
        requests.tell(asked);
    };
    const HostRun run = runPage("globe_frames.js",
                                {writeEarthFile(earth), "30", requests.path(), std::to_string(hostilePaths.size())},
                                env(), 120, dir, watch);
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

}  // namespace

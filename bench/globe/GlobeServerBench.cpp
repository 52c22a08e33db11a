// An earth file over tiles from a slow server on 127.0.0.1 (every tile reply waits a fixed delay),
// in the engine as the plug-in makes it: the earth file's read against one tile's delay (the read
// must not wait for tiles), and the time until the root tiles are in with the engine's pager
// against the same pager with one network thread (OpenSceneGraph's default): tile reads go
// several at once (>= 3x).
#include "engine/osgMainApp.h"
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/HttpTestServer.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"

#include <osgEarth/MapNode>

#include <osgDB/ReadFile>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace skyvue::bench;
using namespace skyvue::test;
using osgEarth::Drivers::MPTerrainEngine::MPTerrainEngineNode;

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Run {
    bool ok = false;
    double readSeconds = 0.0;   // the earth file's read, map node made
    double rootSeconds = 0.0;   // from the read until every root tile is in
    int tileRequests = 0;
};

// Whether every root key's tiles are in the terrain.
bool rootTilesIn(MPTerrainEngineNode* engine)
{
    osg::Group* terrain = engine->getTerrainNode();
    if (!terrain || terrain->getNumChildren() == 0)
        return false;
    for (unsigned i = 0; i < terrain->getNumChildren(); ++i) {
        osg::Group* root = terrain->getChild(i)->asGroup();
        if (!root || root->getNumChildren() == 0)
            return false;
    }
    return true;
}

// One engine whose pager has the given network threads (the engine's own count when unset).
Run runOnce(HttpTestServer& server, std::optional<std::string> httpThreads, double limitSeconds)
{
    Run run;
    ScopedEnv threads("SKYVUE_PAGER_HTTP_THREADS", httpThreads);
    RenderWindow window(kWidth, kHeight);
    osgMainApp engine;
    if (!window.valid() || !engine.initViewer(window.xid(), kWidth, kHeight))
        return run;
    engine.viewer.frame();

    const int before = server.requestCountUnder("/world/");
    const auto start = Clock::now();
    osg::ref_ptr<osg::Node> globe = osgDB::readRefNodeFile(server.url("/world.earth"));
    run.readSeconds = secondsSince(start);
    osgEarth::MapNode* mapNode = dynamic_cast<osgEarth::MapNode*>(globe.get());
    auto* terrain = mapNode ? dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine()) : nullptr;
    if (!terrain)
        return run;
    engine.root->addChild(globe.get());
    engine.home();
    while (!rootTilesIn(terrain) && secondsSince(start) < limitSeconds) {
        engine.executor().runPending();
        engine.viewer.frame();
    }
    run.ok = rootTilesIn(terrain);
    run.rootSeconds = secondsSince(start);
    run.tileRequests = server.requestCountUnder("/world/") - before;
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    const auto delay = std::chrono::milliseconds(quick ? 20 : 250);
    constexpr double kTargetRatio = 3.0;

    // Eight root keys (level 1) over a world with tiles to level 2.
    const std::string dir = makeTempDir("bench-globe-server");
    globe::TileSetLayout layout;
    layout.everywhere = 2;
    layout.deepest = 2;
    if (!globe::writeFixtureTileSet(dir + "world", layout))
        return setupFailed("could not write the tile set");
    std::ofstream(dir + "world.earth") << globe::fixtureEarthFile("world", "first_lod=\"1\"");

    HttpTestServer server;
    server.serveFolder("/", dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "world"))
        if (entry.is_regular_file())
            server.setDelay("/" + std::filesystem::relative(entry.path(), dir).string(), delay);

    const double limit = quick ? 60.0 : 300.0;
    const Run single = runOnce(server, std::string("1"), limit);
    const Run own = runOnce(server, std::nullopt, limit);
    if (!single.ok || !own.ok)
        return setupFailed("no display, or the root tiles never came");

    Targets targets(quick);
    const double tileDelay = std::chrono::duration<double>(delay).count();
    const double ratio = single.rootSeconds / own.rootSeconds;
    std::printf("globe over a server answering each tile after %.0f ms, 8 root keys\n", tileDelay * 1e3);
    std::printf("  earth file read: %.1f ms (target < one tile's delay, %.0f ms)%s\n", own.readSeconds * 1e3,
                tileDelay * 1e3, targets.check(own.readSeconds < tileDelay));
    std::printf("  root tiles in: %.2f s, %d tile requests (%.1f/s); with one network thread %.2f s, %d requests "
                "(%.1f/s)\n",
                own.rootSeconds, own.tileRequests, own.tileRequests / own.rootSeconds, single.rootSeconds,
                single.tileRequests, single.tileRequests / single.rootSeconds);
    std::printf("  speed-up %.2fx (target >= %.1fx)%s\n", ratio, kTargetRatio, targets.check(ratio >= kTargetRatio));
    std::printf("  peak memory %.1f MiB\n", peakResidentMiB());
    return targets.exitCode();
}

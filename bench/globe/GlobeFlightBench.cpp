// A scripted flight over the fixture tile set, from space to street level and back: tiles built
// per second, frame time p50 and p99 against the same flight with the globe hidden, and live
// tiles and texture memory after the return against before it, after a first flight warmed the
// caches (nothing may pile up: <= 1.1x).
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgEarth/MapNode>

#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

struct TileCounter : TerrainCallback {
    std::atomic<long> tiles{0};
    void onTileAdded(const TileKey&, osg::Node*, Terrain*) override { ++tiles; }
};

struct LiveTally : TileNodeRegistry::Operation {
    size_t tiles = 0;
    double textureBytes = 0;
    void operator()(TileNodeRegistry::TileNodeMap& map) override
    {
        tiles = map.size();
        for (const auto& entry : map) {
            TileModel* model = entry.second->getTileModel();
            if (!model)
                continue;
            for (const auto& colour : model->colorData()) {
                const osg::Texture* texture = colour.second.getTexture();
                const osg::Image* image = texture ? texture->getImage(0) : nullptr;
                if (image)
                    textureBytes += image->getTotalSizeInBytes();
                else if (texture)
                    textureBytes += 4.0 * texture->getTextureWidth() * texture->getTextureHeight();
            }
        }
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

// Frames until the pager is idle and the live tiles stopped changing for a while.
void settle(osgViewer::Viewer& viewer, TileNodeRegistry* live)
{
    const auto start = Clock::now();
    int quiet = 0;
    size_t last = 0;
    while (secondsSince(start) < 60.0 && quiet < 60) {
        viewer.frame();
        osgDB::DatabasePager* pager = viewer.getDatabasePager();
        LiveTally tally;
        live->runOperation(tally);
        const bool busy = pager->getFileRequestListSize() > 0 || pager->requiresUpdateSceneGraph() ||
                          pager->getRequestsInProgress() || tally.tiles != last;
        last = tally.tiles;
        quiet = busy ? 0 : quiet + 1;
    }
}

// One flight down and up again; the frame times in milliseconds.
std::vector<double> fly(osgViewer::Viewer& viewer, const SpatialReference* srs, const globe::TileSetLayout& layout,
                        int steps)
{
    std::vector<double> frames;
    for (int i = 0; i <= 2 * steps; ++i) {
        const double t = i <= steps ? double(i) / steps : double(2 * steps - i) / steps;  // 0 space, 1 street
        const double height = std::exp(std::log(2.5e7) * (1.0 - t) + std::log(300.0) * t);
        const double lon = layout.focusLon + 0.1 * t, lat = layout.focusLat + 0.1 * t;
        osg::Vec3d eye;
        srs->transformToWorld(osg::Vec3d(lon, lat, globe::fixtureHeight(lon, lat) + height), eye);
        osg::Vec3d north;
        srs->transformToWorld(osg::Vec3d(lon, lat + 1.0, height), north);
        viewer.getCamera()->setViewMatrixAsLookAt(eye, osg::Vec3d(), north - eye);
        const auto start = Clock::now();
        viewer.frame();
        frames.push_back(1000.0 * secondsSince(start));
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = quickMode(argc, argv);
    useTestDisplay();
    initThreadedX();
    const std::string dir = makeTempDir("globe-flight-bench");
    globe::TileSetLayout layout;
    layout.everywhere = 3;
    layout.deepest = quick ? 6 : 9;
    if (!globe::writeFixtureTileSet(dir + "/tiles", layout))
        return 1;
    std::ofstream(dir + "/world.earth") << globe::fixtureEarthFile(dir + "/tiles");
    osg::ref_ptr<osg::Node> earth = osgDB::readNodeFile(dir + "/world.earth");
    osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(earth.get());
    auto* engine = mapNode.valid() ? dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine()) : nullptr;
    if (!engine)
        return 1;
    osg::ref_ptr<TileCounter> counter = new TileCounter;
    engine->getTerrain()->addTerrainCallback(counter.get());

    RenderWindow window(480, 320);
    osgViewer::Viewer viewer;
    if (!attachViewer(viewer, window))
        return 1;
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, 1.5, 1.0, 1.0e8);
    viewer.getCamera()->setNearFarRatio(0.00001);
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);
    viewer.setSceneData(earth.get());
    const SpatialReference* srs = mapNode->getMapSRS();
    const int steps = quick ? 40 : 200;

    // A first flight warms the caches up; the measured one must leave no more behind than it.
    fly(viewer, srs, layout, steps);
    settle(viewer, engine->getLiveTiles());
    LiveTally before;
    engine->getLiveTiles()->runOperation(before);

    const long tilesBefore = counter->tiles;
    const auto flightStart = Clock::now();
    const std::vector<double> globeFrames = fly(viewer, srs, layout, steps);
    const double flightSeconds = secondsSince(flightStart);
    const long built = counter->tiles - tilesBefore;
    settle(viewer, engine->getLiveTiles());
    LiveTally after;
    engine->getLiveTiles()->runOperation(after);

    earth->setNodeMask(0);
    const std::vector<double> hiddenFrames = fly(viewer, srs, layout, steps);
    earth->setNodeMask(~0u);

    const double p50 = percentile(globeFrames, 0.5), p99 = percentile(globeFrames, 0.99);
    const double h50 = std::max(1e-3, percentile(hiddenFrames, 0.5)), h99 = std::max(1e-3, percentile(hiddenFrames, 0.99));
    std::printf("globe flight: %d frames down and up, %ld tile quads built, %.1f tile quads/s\n",
                int(globeFrames.size()), built, flightSeconds > 0 ? built / flightSeconds : 0.0);
    std::printf("frame time p50 %.2f ms (hidden globe %.2f ms, ratio %.2fx), p99 %.2f ms (hidden %.2f ms, ratio %.2fx)\n",
                p50, h50, p50 / h50, p99, h99, p99 / h99);
    std::printf("live tiles after/before: %zu/%zu = %.2fx (target <= 1.1x); texture memory %.1f/%.1f KiB = %.2fx\n",
                after.tiles, before.tiles, before.tiles ? double(after.tiles) / before.tiles : 0.0,
                after.textureBytes / 1024.0, before.textureBytes / 1024.0,
                before.textureBytes > 0 ? after.textureBytes / before.textureBytes : 0.0);
    return 0;
}

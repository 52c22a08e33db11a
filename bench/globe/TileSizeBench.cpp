// The whole globe drawn from tile sets whose image tiles are no power of two in size (257, 100,
// 65, 63 and 67 pixels, and all of them mixed), each against the same globe of 256-pixel tiles,
// in a small window (64 pixels: the tiles drawn much smaller than their images), from far out and
// from nearer with a pole in view: the frame's busy time (wall time less the waits for a
// processor that other programs held; Mesa draws on the frame's thread) per size against the
// 256-pixel globe's, target <= 2x. A second 256-pixel globe measures the noise. Every globe has
// its own window and viewer; the frames of a round go to each in turn, so a busy machine slows
// them alike. The pictures must match the 256-pixel globe's.
//
//   globe_tile_size_bench [--quick]    exits 1 when a target is missed, 2 when it could not run
#include "globe/MPGlobeView.h"
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/TestEnv.h"

#include <osgEarth/MapNode>

#include <osgDB/ReadFile>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

struct Globe {
    std::string name;
    std::vector<int> sizes;
    globe::GlobeView view{64};
    osg::ref_ptr<osg::Node> scene;
    const osgEarth::SpatialReference* srs = nullptr;
    std::vector<double> frames;  // busy seconds of the frames of the current round

    bool show(const std::string& earthFile)
    {
        scene = osgDB::readRefNodeFile(earthFile);
        osgEarth::MapNode* mapNode = osgEarth::MapNode::findMapNode(scene.get());
        // The system's own terrain engine draws it.
        if (!view.ok() || !mapNode ||
            !dynamic_cast<osgEarth::Drivers::MPTerrainEngine::MPTerrainEngineNode*>(mapNode->getTerrainEngine()))
            return false;
        srs = mapNode->getMapSRS();
        view.viewer.setSceneData(scene.get());
        return true;
    }

    double busyFrame()
    {
        const ThreadTime start = ThreadTime::now();
        view.viewer.frame();
        return ThreadTime::now().busySince(start);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    constexpr double kTarget = 2.0, kNoiseCap = 0.25, kPictureShare = 0.01;
    const int framesPerRound = quick ? 2 : 15;

    std::vector<std::unique_ptr<Globe>> globes;
    auto add = [&](const std::string& name, std::vector<int> sizes) {
        globes.push_back(std::make_unique<Globe>());
        globes.back()->name = name;
        globes.back()->sizes = std::move(sizes);
    };
    add("256", {256});
    add("256 (control)", {256});
    for (int side : {257, 100, 65, 63, 67})
        add(std::to_string(side), {side});
    add("mixed", {257, 100, 65, 63, 67});

    const std::string dir = makeTempDir("bench-tile-sizes");
    for (size_t i = 0; i < globes.size(); ++i) {
        globe::TileSetLayout layout;
        layout.everywhere = layout.deepest = 2;
        layout.imageSizes = globes[i]->sizes;
        const std::string set = "set" + std::to_string(i);
        if (i != 1 && !globe::writeFixtureTileSet(dir + set, layout))
            return setupFailed("could not write the tile set " + globes[i]->name);
        std::ofstream(dir + set + ".earth") << globe::fixtureEarthFile(i == 1 ? "set0" : set);
        if (!globes[i]->show(dir + set + ".earth"))
            return setupFailed("no display, or no globe from " + set + ".earth");
    }

    struct View {
        const char* name;
        double lon, lat, height;
    };
    const View views[] = {{"far out", 60.0, 20.0, 4e7}, {"a pole in view", 10.0, 20.0, 3e7}};
    Targets targets(quick);
    Globe& plain = *globes[0];
    Globe& control = *globes[1];
    for (const View& v : views) {
        for (auto& g : globes) {
            g->view.lookDownAt(g->srs, v.lon, v.lat, v.height);
            if (!g->view.settle(120.0))
                return setupFailed("the globe " + g->name + " never settled " + v.name);
        }
        std::vector<PairedRatios> ratios(globes.size());
        const int minRounds = quick ? 1 : 3, maxRounds = quick ? 1 : 6;
        for (int round = 0; round < maxRounds; ++round) {
            for (auto& g : globes)
                g->frames.clear();
            for (int f = 0; f < framesPerRound; ++f)
                for (auto& g : globes)
                    g->frames.push_back(g->busyFrame());
            bool allMet = true;
            for (size_t i = 2; i < globes.size(); ++i) {
                ratios[i].add(median(globes[i]->frames), median(plain.frames), median(control.frames));
                allMet = allMet && ratios[i].met(kTarget, kNoiseCap);
            }
            if (round + 1 >= minRounds && allMet)
                break;
        }

        std::printf("whole globe %s (%.0f km up), 3 levels of tiles, %dx%d window, %d frames a round\n", v.name,
                    v.height / 1e3, plain.view.capture->width(), plain.view.capture->height(), framesPerRound);
        std::printf("  256-pixel tiles: %.2f ms a frame (control %.2f ms)\n", median(plain.frames) * 1e3,
                    median(control.frames) * 1e3);
        const osg::ref_ptr<osg::Image> reference = plain.view.capture->image();
        for (size_t i = 2; i < globes.size(); ++i) {
            const Globe& g = *globes[i];
            const double share = differingShare(reference.get(), g.view.capture->image().get(), 12);
            std::printf("  %-6s tiles: %.2f ms a frame, %.2fx the 256-pixel globe's (%zu rounds, %.2f-%.2f; noise "
                        "%.2f; target <= %.1fx)%s; picture differs in %.2f%% of its pixels (target < %.0f%%)%s\n",
                        g.name.c_str(), median(g.frames) * 1e3, ratios[i].ratio(), ratios[i].rounds(),
                        ratios[i].lowest(), ratios[i].highest(), ratios[i].noise(), kTarget,
                        targets.check(ratios[i].met(kTarget, kNoiseCap)), share * 100.0, kPictureShare * 100.0,
                        targets.check(share < kPictureShare));
        }
    }
    std::printf("  peak memory %.1f MiB\n", peakResidentMiB());
    return targets.exitCode();
}

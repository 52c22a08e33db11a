// Cost of cell paging against the size of the model: the root's load, the cell index's own
// memory, and the engine's frames while the eye moves along a fixed path (seven cells along x).
// A model of N cells and one of N / 10 share that path and the cells along it (only those
// cells are written as files; the rest of the grid is named in the root alone), so the frames
// compare like with like. The root's load (OSG's read and the conversion to a cell-paged node)
// is compared with OSG's bare read of the same file, in rounds of bare read, load and bare read
// again, the second bare read giving the noise. One engine on one window loads the models in
// turn; rounds of small, large and small again are repeated while the frame target is missed,
// the second small run giving the noise. Rounds of either kind are repeated while their target
// is missed. Times are the thread's busy time, without its waits for a processor.
//
//   engine_paging_bench [CELLS]   default 1,000,000 cells; exits 1 when a target is missed, 2 when
//                                 it cannot run (no window or GL context, a model that does not load)
//   engine_paging_bench --quick   a few thousand cells and frames: checks that it runs

#include "engine/RoomKeeper.h"
#include "engine/osgMainApp.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"

#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

constexpr float kCellSize = 10.f;
constexpr int kWidth = 160, kHeight = 120;
constexpr double kIndexBytesPerCell = 64.0;      // a cell that is not loaded
constexpr double kLoadRatio = 1.25;              // the root's load against OSG's bare read of it
constexpr double kFrameRatio = 1.25;             // large model against small, beyond the noise
constexpr double kNoiseCap = 0.10;               // the most the measured noise may widen a ratio

// Grid cells (x, y) written as files: the eye's path and its neighbours.
bool onPath(int x, int y) { return x >= -6 && x <= 6 && y >= -2 && y <= 2; }

// A one-cell-deep square grid of about `cells` cells; only cells on the path get files.
std::string writeModel(long cells)
{
    const int side = std::max(16, static_cast<int>(std::lround(std::sqrt(double(cells)))));
    const std::string dir = makeTempDir("bench-paging-" + std::to_string(side));
    PagedModel path = makeCellGrid(kCellSize, 13, 5, 1);  // x -6..6, y -2..2, z 0
    osg::ref_ptr<osg::PagedLOD> root = writeCellPagedModel(dir, path);
    if (!root)
        return std::string();
    unsigned int slot = root->getNumFileNames();
    for (int x = -side / 2; x < side - side / 2; ++x)
        for (int y = -side / 2; y < side - side / 2; ++y) {
            if (onPath(x, y))
                continue;
            root->setFileName(slot, cellName(0, x, y, 0) + ".osgb");
            root->setRange(slot++, 0.f, 1e30f);
        }
    root->setCenter(osg::Vec3());
    root->setRadius(side * kCellSize);
    const std::string file = dir + "grid.osgb";
    return writeNode(*root, file) ? file : std::string();
}

struct ModelFigures {
    long cells = 0;
    double indexBytesPerCell = 0.0, indexBytesPerCellByCount = 0.0;
    // Busy seconds of each round's load (its read and its conversion) and of its bare reads.
    std::vector<double> reads, conversions, bareReads;
    PairedRatios loads;  // load against bare read
};

// OSG's read of the paged root, nothing more: busy seconds, negative when nothing was read.
double bareRead(const std::string& file)
{
    const ThreadTime start = ThreadTime::now();
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(file);
    const double seconds = ThreadTime::now().busySince(start);
    return node ? seconds : -1.0;
}

// The root's load as the engine makes it: OSG's read and the conversion to a cell-paged node.
bool loadRoot(const std::string& file, double& readSeconds, double& convertSeconds)
{
    const ThreadTime start = ThreadTime::now();
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(file);
    const ThreadTime converting = ThreadTime::now();
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(node.get());
    readSeconds = converting.busySince(start);
    convertSeconds = ThreadTime::now().busySince(converting);
    return keeper.valid();
}

bool measureIndex(const std::string& file, ModelFigures& f)
{
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(node.get());
    if (!keeper)
        return false;
    f.cells = static_cast<long>(keeper->numCells());
    f.indexBytesPerCellByCount = double(keeper->indexBytes()) / f.cells;

    // The index alone: what reading the paging data adds to a keeper that already holds the
    // paged node's own data (its file names).
    osg::ref_ptr<RoomKeeper> fresh = new RoomKeeper(static_cast<const osg::PagedLOD&>(*keeper));
    const size_t before = heapInUse();
    if (!fresh->readPagingData())
        return false;
    f.indexBytesPerCell = double(heapInUse() - before) / f.cells;
    return true;
}

// Rounds of bare read, load and bare read again, the first bare read of a round and the second
// taking turns as the baseline; false when a read or the conversion failed.
bool measureLoad(const std::string& file, int minRounds, int maxRounds, ModelFigures& f)
{
    if (bareRead(file) < 0.0)  // warms the file cache and the reader
        return false;
    return runRounds(f.loads, minRounds, maxRounds, kLoadRatio, kNoiseCap, [&](PairedRatios& r) {
        double read = 0.0, conversion = 0.0;
        const double first = bareRead(file);
        const bool loaded = loadRoot(file, read, conversion);
        const double second = bareRead(file);
        if (first < 0.0 || !loaded || second < 0.0)
            return false;
        const bool odd = r.rounds() % 2 == 1;
        r.add(read + conversion, odd ? second : first, odd ? first : second);
        f.reads.push_back(read);
        f.conversions.push_back(conversion);
        f.bareReads.insert(f.bareReads.end(), {first, second});
        return true;
    });
}

struct PathFigures {
    double msPerFrame = 0.0;  // median busy time of the frames alone
    int peakResident = 0;
};

// One engine on one window serves every run, as a page loads one model after another.
struct PathRunner {
    RenderWindow window{kWidth, kHeight};
    osgMainApp engine;
    std::string failure;  // why the runner cannot run, empty when it can

    PathRunner()
    {
        if (!window.valid())
            failure = "no window on the X display";
        else if (!engine.initViewer(window.xid(), kWidth, kHeight))
            failure = "no GL context on the window";
    }

    // Loads the model and moves the eye along the path; false when the model does not load as
    // a cell-paged model.
    bool run(const std::string& file, int frames, PathFigures& f)
    {
        std::string path = file;
        if (engine.loadfile(path).empty())
            return false;
        auto* keeper = dynamic_cast<RoomKeeper*>(engine.model());
        if (!keeper)
            return false;
        std::vector<double> times;
        times.reserve(frames);
        f.peakResident = 0;
        for (int i = 0; i < frames; ++i) {
            const double x = (-3.5 + 7.0 * i / (frames - 1)) * kCellSize;
            engine.setHomePostion(osg::Vec3d(x, -4, 0), osg::Vec3d(x, 0, 0), osg::Vec3d(0, 0, 1));
            engine.home();
            engine.executor().runPending();
            const ThreadTime start = ThreadTime::now();
            engine.viewer.frame();
            times.push_back(ThreadTime::now().busySince(start) * 1e3);
            f.peakResident = std::max(f.peakResident, static_cast<int>(keeper->loadedCells().size()));
        }
        f.msPerFrame = median(times);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Mesa's software rasteriser draws on this thread (as CTest runs it): its time is the frame's.
    setenv("LP_NUM_THREADS", "0", 0);
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    const long large = quick ? 4000 : countArgument(argc, argv, 1000000);
    const long small = std::max(100L, large / 10);
    const int frames = quick ? 60 : 600;
    const int minRounds = quick ? 1 : 3, maxRounds = quick ? 1 : 7;
    // A root's read takes a second at a million cells, long enough for a busy machine to slow
    // any one of them by a third: more rounds before a miss is called.
    const int minLoadRounds = quick ? 1 : 5, maxLoadRounds = quick ? 1 : 15;

    const std::string smallFile = writeModel(small), largeFile = writeModel(large);
    if (smallFile.empty() || largeFile.empty())
        return setupFailed("could not write the models");
    ModelFigures ms, ml;
    // Only the model of the size asked for has a load target (see below) to repeat rounds for.
    if (!measureIndex(smallFile, ms) || !measureLoad(smallFile, minLoadRounds, minLoadRounds, ms) ||
        !measureIndex(largeFile, ml) || !measureLoad(largeFile, minLoadRounds, maxLoadRounds, ml))
        return setupFailed("a model did not load as a cell-paged model");
    // A first run warms up the process (GL set-up, caches); then rounds of small, large, small
    // again: the two small runs give the noise of the frame figure.
    PathRunner runner;
    if (!runner.failure.empty())
        return setupFailed(runner.failure);
    PathFigures warm, a, b, a2;
    if (!runner.run(smallFile, frames / 4, warm))
        return setupFailed("the engine did not load the small model as a cell-paged model");
    PairedRatios ratios;
    std::vector<double> smallFrames, largeFrames;
    int peak[3] = {0, 0, 0};
    const bool ran = runRounds(ratios, minRounds, maxRounds, kFrameRatio, kNoiseCap, [&](PairedRatios& r) {
        if (!runner.run(smallFile, frames, a) || !runner.run(largeFile, frames, b) || !runner.run(smallFile, frames, a2))
            return false;
        const bool odd = r.rounds() % 2 == 1;
        r.add(b.msPerFrame, odd ? a2.msPerFrame : a.msPerFrame, odd ? a.msPerFrame : a2.msPerFrame);
        smallFrames.insert(smallFrames.end(), {a.msPerFrame, a2.msPerFrame});
        largeFrames.push_back(b.msPerFrame);
        peak[0] = std::max(peak[0], a.peakResident);
        peak[1] = std::max(peak[1], b.peakResident);
        peak[2] = std::max(peak[2], a2.peakResident);
        return true;
    });
    if (!ran)
        return setupFailed("the engine did not load a model as a cell-paged model");

    Targets targets(quick);
    std::printf("cell paging, cells of size %.0f on one level; eye moves 7 cells along x in %d frames; times are "
                "the busy time of the thread\n",
                kCellSize, frames);
    for (const ModelFigures* m : {&ms, &ml}) {
        const PairedRatios& r = m->loads;
        std::printf("  %8ld cells: root load %7.1f ms (read %.1f, conversion %.1f), OSG's bare read %7.1f ms "
                    "(medians)\n",
                    m->cells, (median(m->reads) + median(m->conversions)) * 1e3, median(m->reads) * 1e3,
                    median(m->conversions) * 1e3, median(m->bareReads) * 1e3);
        std::printf("  %8ld cells: ratio root load/bare read %6.3f (%.3f to %.3f, %zu rounds)", m->cells, r.ratio(),
                    r.lowest(), r.highest(), r.rounds());
        // The target is the model's of the size asked for. A tenth of it is there for the frames;
        // at that size OSG's read costs less per cell, so the conversion weighs more.
        if (m == &ml)
            std::printf("   target <= %.2f + noise %.3f (measured %.3f, capped at %.2f)%s\n", kLoadRatio,
                        r.allowance(kNoiseCap), r.noise(), kNoiseCap, targets.check(r.met(kLoadRatio, kNoiseCap)));
        else
            std::printf("   (no target)\n");
        std::printf("  %8ld cells: index %5.1f bytes per cell measured, %5.1f counted   target <= %.0f%s\n", m->cells,
                    m->indexBytesPerCell, m->indexBytesPerCellByCount, kIndexBytesPerCell,
                    targets.check(std::max(m->indexBytesPerCell, m->indexBytesPerCellByCount) <= kIndexBytesPerCell));
    }
    std::printf("  frame (median of the rounds, frames only): %ld cells %.3f ms, %ld cells %.3f ms\n", ms.cells,
                median(smallFrames), ml.cells, median(largeFrames));
    std::printf("  ratio frame large/small %6.3f (%.3f to %.3f, %zu rounds)   target <= %.2f + noise %.3f "
                "(measured %.3f, capped at %.2f)%s\n",
                ratios.ratio(), ratios.lowest(), ratios.highest(), ratios.rounds(), kFrameRatio,
                ratios.allowance(kNoiseCap), ratios.noise(), kNoiseCap,
                targets.check(ratios.met(kFrameRatio, kNoiseCap)));
    // The eye's neighbourhood (9 cells in this one-cell-deep grid) and the cells it left less
    // than the expiry time ago: the same for both models.
    std::printf("  peak resident cells: %d, %d and %d\n", peak[0], peak[1], peak[2]);
    return targets.exitCode();
}

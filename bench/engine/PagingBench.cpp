// Cost of cell paging against the size of the model: the root's load, the cell index's own
// memory, and the engine's frames while the eye moves along a fixed path (seven cells along x).
// A model of N cells and one of N / 10 share that path and the cells along it (only those
// cells are written as files; the rest of the grid is named in the root alone), so the frames
// compare like with like.
//
//   engine_paging_bench [CELLS]   default 1,000,000 cells; exits 1 when a target is missed
//   engine_paging_bench --quick   a few thousand cells and frames: checks that it runs

#include "engine/RoomKeeper.h"
#include "engine/osgMainApp.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"

#include <osgDB/ReadFile>

#include <malloc.h>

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
constexpr double kLoadSecondsPerMillion = 0.5;   // the root's read and conversion
constexpr double kFrameRatio = 1.25;             // large model against small, beyond the noise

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

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and mapped large ones
}

struct ModelFigures {
    long cells = 0;
    double readSeconds = 0.0, convertSeconds = 0.0;
    double indexBytesPerCell = 0.0, indexBytesPerCellByCount = 0.0;
};

bool measureRoot(const std::string& file, ModelFigures& f)
{
    const auto start = Clock::now();
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(file);
    f.readSeconds = secondsSince(start);
    const auto converting = Clock::now();
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(node.get());
    f.convertSeconds = secondsSince(converting);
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

struct PathFigures {
    double msPerFrame = 0.0;  // median of the frames alone
    int peakResident = 0;
};

bool runPath(const std::string& file, int frames, PathFigures& f)
{
    RenderWindow window(kWidth, kHeight);
    osgMainApp engine;
    if (!window.valid() || !engine.initViewer(window.xid(), kWidth, kHeight) || engine.loadfile(const_cast<std::string&>(file)).empty())
        return false;
    auto* keeper = dynamic_cast<RoomKeeper*>(engine.model());
    if (!keeper)
        return false;
    std::vector<double> times;
    times.reserve(frames);
    for (int i = 0; i < frames; ++i) {
        const double x = (-3.5 + 7.0 * i / (frames - 1)) * kCellSize;
        engine.setHomePostion(osg::Vec3d(x, -4, 0), osg::Vec3d(x, 0, 0), osg::Vec3d(0, 0, 1));
        engine.home();
        engine.executor().runPending();
        const auto start = Clock::now();
        engine.viewer.frame();
        times.push_back(secondsSince(start) * 1e3);
        f.peakResident = std::max(f.peakResident, static_cast<int>(keeper->loadedCells().size()));
    }
    f.msPerFrame = median(times);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    const long large = quick ? 4000 : countArgument(argc, argv, 1000000);
    const long small = std::max(100L, large / 10);
    const int frames = quick ? 60 : 600;

    const std::string smallFile = writeModel(small), largeFile = writeModel(large);
    if (smallFile.empty() || largeFile.empty()) {
        std::fprintf(stderr, "could not write the models\n");
        return 1;
    }
    ModelFigures ms, ml;
    if (!measureRoot(smallFile, ms) || !measureRoot(largeFile, ml)) {
        std::fprintf(stderr, "a model did not load as a cell-paged model\n");
        return 1;
    }
    // A first run warms up the process (GL set-up, caches); then small, large, small again:
    // the two small runs give the noise of the frame figure.
    PathFigures warm, a, b, a2;
    if (!runPath(smallFile, frames / 4, warm) || !runPath(smallFile, frames, a) || !runPath(largeFile, frames, b) || !runPath(smallFile, frames, a2)) {
        std::fprintf(stderr, "a paging run failed (no display?)\n");
        return 1;
    }

    bool met = true;
    auto check = [&](bool ok) {
        met = met && ok;
        return ok ? "" : "   MISSED";
    };
    std::printf("cell paging, cells of size %.0f on one level; eye moves 7 cells along x in %d frames\n",
                kCellSize, frames);
    for (const ModelFigures* m : {&ms, &ml}) {
        const double loadTarget = kLoadSecondsPerMillion * std::max(1.0, m->cells / 1e6);
        const double load = m->readSeconds + m->convertSeconds;
        std::printf("  %8ld cells: root load %7.1f ms (read %.1f, conversion %.1f)   target < %.0f ms%s\n", m->cells,
                    load * 1e3, m->readSeconds * 1e3, m->convertSeconds * 1e3, loadTarget * 1e3,
                    check(quick || load < loadTarget));
        std::printf("  %8ld cells: index %5.1f bytes per cell measured, %5.1f counted   target <= %.0f%s\n", m->cells,
                    m->indexBytesPerCell, m->indexBytesPerCellByCount, kIndexBytesPerCell,
                    check(quick || std::max(m->indexBytesPerCell, m->indexBytesPerCellByCount) <= kIndexBytesPerCell));
    }
    const double noise = std::fabs(a2.msPerFrame - a.msPerFrame) / std::min(a.msPerFrame, a2.msPerFrame);
    const double ratio = b.msPerFrame / std::min(a.msPerFrame, a2.msPerFrame);
    std::printf("  frame (median, frames only): %ld cells %.3f ms and %.3f ms, %ld cells %.3f ms\n", ms.cells,
                a.msPerFrame, a2.msPerFrame, ml.cells, b.msPerFrame);
    std::printf("  ratio frame large/small %6.3f   noise %.3f   target <= %.2f + noise%s\n", ratio, noise, kFrameRatio,
                check(quick || ratio <= kFrameRatio + noise));
    // The eye's neighbourhood (9 cells in this one-cell-deep grid) and the cells it left less
    // than the expiry time ago: the same for both models.
    std::printf("  peak resident cells: %d, %d and %d\n", a.peakResident, b.peakResident, a2.peakResident);
    if (!met) {
        std::printf("FAILED: a target was missed\n");
        return 1;
    }
    return 0;
}

// Paging cost of a cell-paged model in the engine with OSG's database pager: the eye moves
// along a fixed path (seven cells along x), and each run reports the peak number of resident
// cells and the peak memory. The same path over a model of N cells and of about 10 N cells
// gives the ratios. Each run is a process of its own, so its peak memory is its own.
//
//   engine_paging_bench [--quick]
#include "engine/RoomKeeper.h"
#include "engine/osgMainApp.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

constexpr float kCellSize = 10.f;
constexpr int kWidth = 160, kHeight = 120;

struct RunResult {
    int cells = 0;
    int peakResident = 0;
    double peakMiB = 0.0;
    double msPerFrame = 0.0;
    int frames = 0;
};

std::string writeGrid(int side)
{
    const std::string dir = makeTempDir("bench-paging-" + std::to_string(side));
    osg::ref_ptr<osg::PagedLOD> root = writeCellPagedModel(dir, makeCellGrid(kCellSize, side, side, 1));
    const std::string path = dir + "grid.osgb";
    return root && writeNode(*root, path) ? path : std::string();
}

int residentCells(const RoomKeeper& keeper)
{
    return static_cast<int>(keeper.loadedCells().size());
}

// Runs in the child process.
RunResult runPath(std::string path, int frames)
{
    RunResult result;
    RenderWindow window(kWidth, kHeight);
    osgMainApp engine;
    if (!window.valid() || !engine.initViewer(window.xid(), kWidth, kHeight) || engine.loadfile(path).empty())
        return result;
    auto* keeper = dynamic_cast<RoomKeeper*>(engine.model());
    if (!keeper)
        return result;
    result.cells = static_cast<int>(keeper->numCells());
    const auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        const double x = (-3.5 + 7.0 * f / (frames - 1)) * kCellSize;
        engine.setHomePostion(osg::Vec3d(x, -4, 0), osg::Vec3d(x, 0, 0), osg::Vec3d(0, 0, 1));
        engine.home();
        engine.executor().runPending();
        engine.viewer.frame();
        result.peakResident = std::max(result.peakResident, residentCells(*keeper));
    }
    result.msPerFrame = secondsSince(start) * 1e3 / frames;
    result.frames = frames;
    result.peakMiB = peakResidentMiB();
    return result;
}

bool runInChild(const std::string& path, int frames, RunResult& result)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunResult r = runPath(path, frames);
        const bool ok = write(fds[1], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r));
        close(fds[1]);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    const bool ok = read(fds[0], &result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.cells > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    // Square grids of about N and 10 N cells.
    const int small = quick ? 10 : 45, large = quick ? 32 : 142;
    const int frames = quick ? 100 : 900;

    // Files are written here, before any display connection, so that forked runs start clean.
    const std::string smallPath = writeGrid(small), largePath = writeGrid(large);
    if (smallPath.empty() || largePath.empty()) {
        std::fprintf(stderr, "could not write the models\n");
        return 1;
    }
    RunResult a, b;
    if (!runInChild(smallPath, frames, a) || !runInChild(largePath, frames, b)) {
        std::fprintf(stderr, "a paging run failed (no display?)\n");
        return 1;
    }
    std::printf("paging: eye moves 7 cells along x in %d frames; cells of size %.0f, one level\n", frames, kCellSize);
    for (const RunResult* r : {&a, &b})
        std::printf("  %6d cells: peak resident %3d cells, peak memory %7.1f MiB, %6.3f ms/frame\n", r->cells,
                    r->peakResident, r->peakMiB, r->msPerFrame);
    std::printf("  ratio cells              %8.2f\n", double(b.cells) / a.cells);
    std::printf("  ratio peak memory        %8.3f   (target <= 1.2)\n", b.peakMiB / a.peakMiB);
    // Resident: the eye's neighbourhood (at most 27 cells per level, 9 in this one-cell-deep grid)
    // plus the cells it left less than the expiry time ago; it must not grow with the model.
    std::printf("  ratio peak resident      %8.3f   (%d and %d cells)\n",
                double(b.peakResident) / std::max(1, a.peakResident), a.peakResident, b.peakResident);
    std::printf("  ratio ms/frame           %8.3f\n", b.msPerFrame / a.msPerFrame);
    return 0;
}

// skyvue-globe-demo OUTDIR [BUILDING]: the globe demo. Writes a small tile set (land with hills
// east of the prime meridian, sea west of it), serves it on 127.0.0.1 for the run with an earth
// file over it, and runs the page demo/globe.js in skyvue-host (beside this program) over them:
// the page loads the earth file, sets view points and places the building on the terrain, and
// writes OUTDIR/globe.png (the whole globe) and OUTDIR/globe-near.png (the building on the terrain).
#include "support/GlobeTileSet.h"
#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace skyvue::test;

namespace {

// This program's own folder, where the build puts skyvue-host too.
std::string programFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    return osgDB::getFilePath(path);
}

// Runs the program with the arguments and waits for it; its exit status, or 1.
int run(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [BUILDING]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const double lon = 90.3, lat = 30.2;  // where the building stands

    globe::TileSetLayout layout;
    layout.everywhere = 4;
    layout.deepest = 9;
    layout.focusLon = lon;
    layout.focusLat = lat;
    layout.hills = 600.0f;
    layout.shaded = true;
    std::printf("== write the tile set\n");
    if (!globe::writeFixtureTileSet(out + "/globe-tiles", layout)) {
        std::fprintf(stderr, "could not write the tile set\n");
        return 1;
    }
    HttpTestServer server;
    server.serveFolder("/world/", out + "/globe-tiles");
    std::ofstream(out + "/globe.earth") << globe::fixtureEarthFile(server.url("/world"));
    std::printf("== tiles served at %s\n", server.url("/world/").c_str());

    // The building, and how large it is, for the page's view of it.
    std::string building = argc > 2 ? argv[2] : "";
    osg::ref_ptr<osg::Node> model = building.empty() ? nullptr : osgDB::readNodeFile(building);
    if (!model.valid()) {
        model = makeModel({{"Door [1]", {0, 0, 0}}, {"Wall [2]", {12, 0, 0}}, {"Slab [3]", {0, 12, 0}}});
        building = out + "/globe-building.osgt";
        if (!writeNode(*model, building)) {
            std::fprintf(stderr, "could not write the building\n");
            return 1;
        }
    }
    const double ground = globe::fixtureHeight(lon, lat, layout.hills);
    const double size = 2.0 * model->getBound().radius();

    // The page runs in the browser stand-in, on the build's display (its own Xvfb under CTest).
    std::fflush(stdout);
    const int status = run({programFolder() + "/skyvue-host", SKYVUE_GLOBE_PAGE, out + "/globe.earth", building, out,
                            std::to_string(lon), std::to_string(lat), std::to_string(ground), std::to_string(size)});
    if (status != 0)
        std::fprintf(stderr, "the globe page failed (%d)\n", status);
    return status;
}

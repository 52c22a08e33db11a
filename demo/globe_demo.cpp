// skyvue-globe-demo OUTDIR [BUILDING]: the globe demo. Writes a small tile set (land with hills
// east of the prime meridian, sea west of it), serves it on 127.0.0.1 for the run, loads an
// earth file over it through osgDB, places the building on the terrain, and writes
// OUTDIR/globe.png (the whole globe) and OUTDIR/globe-near.png (the building on the terrain).
#include "engine/BimRegistration.h"
#include "support/GlobeTileSet.h"
#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgEarth/MapNode>

#include <osg/MatrixTransform>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace skyvue::test;

namespace {

// Frames until the pager has nothing left to do (or the time is up).
void settle(osgViewer::Viewer& viewer, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < end && quiet < 30) {
        viewer.frame();
        osgDB::DatabasePager* pager = viewer.getDatabasePager();
        const bool busy = pager->getFileRequestListSize() > 0 || pager->requiresUpdateSceneGraph() ||
                          pager->getRequestsInProgress();
        quiet = busy ? 0 : quiet + 1;
    }
}

bool screenshot(const FrameCapture& capture, const std::string& path)
{
    osg::ref_ptr<osg::Image> image = capture.image();
    return image.valid() && osgDB::writeImageFile(*image, path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [BUILDING]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    // The engine library brings the globe drivers (earth files, tiles, the terrain engine).
    if (bimRegistrations().empty()) {
        std::fprintf(stderr, "the engine library registered no drivers\n");
        return 1;
    }
    // The build's Xvfb when run by CTest, else the DISPLAY given.
    useTestDisplay();
    initThreadedX();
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

    osg::ref_ptr<osg::Node> earth = osgDB::readNodeFile(out + "/globe.earth");
    osg::ref_ptr<osgEarth::MapNode> mapNode = osgEarth::MapNode::findMapNode(earth.get());
    if (!mapNode.valid() || !mapNode->getTerrainEngine()) {
        std::fprintf(stderr, "the earth file gave no globe\n");
        return 1;
    }

    // The building on the terrain at its place.
    osg::ref_ptr<osg::Node> building = argc > 2 ? osgDB::readNodeFile(argv[2]) : nullptr;
    if (!building.valid())
        building = makeModel({{"Door [1]", {0, 0, 0}}, {"Wall [2]", {12, 0, 0}}, {"Slab [3]", {0, 12, 0}}});
    const double ground = globe::fixtureHeight(lon, lat, layout.hills);
    osg::Matrixd local;
    mapNode->getMapSRS()->getEllipsoid()->computeLocalToWorldTransformFromLatLongHeight(
        osg::DegreesToRadians(lat), osg::DegreesToRadians(lon), ground, local);
    osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(local);
    placed->addChild(building.get());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(earth.get());
    root->addChild(placed.get());

    RenderWindow window(960, 640);
    osgViewer::Viewer viewer;
    if (!attachViewer(viewer, window)) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer.getCamera()->setClearColor(osg::Vec4(0.02f, 0.02f, 0.08f, 1));
    viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, 960.0 / 640.0, 1.0, 1.0e8);
    viewer.getCamera()->setNearFarRatio(0.00001);
    osg::ref_ptr<FrameCapture> capture = FrameCapture::attach(viewer);
    viewer.setSceneData(root.get());
    const osgEarth::SpatialReference* srs = mapNode->getMapSRS();

    std::printf("== the whole globe\n");
    osg::Vec3d eye, target;
    srs->transformToWorld(osg::Vec3d(20.0, 20.0, 2.6e7), eye);
    viewer.getCamera()->setViewMatrixAsLookAt(eye, osg::Vec3d(), osg::Vec3d(0, 0, 1));
    settle(viewer, 60.0);
    if (!screenshot(*capture, out + "/globe.png"))
        return 1;

    std::printf("== the building on the terrain\n");
    // Close enough to see the building, from the south-west and above, the hills behind it.
    const double size = building->getBound().radius();
    const double metresPerDegree = 111000.0;
    srs->transformToWorld(osg::Vec3d(lon - 2.5 * size / metresPerDegree, lat - 3.0 * size / metresPerDegree,
                                     ground + 1.5 * size),
                          eye);
    srs->transformToWorld(osg::Vec3d(lon, lat, ground + 0.3 * size), target);
    osg::Vec3d up = target;
    up.normalize();
    viewer.getCamera()->setViewMatrixAsLookAt(eye, target, up);
    settle(viewer, 120.0);
    if (!screenshot(*capture, out + "/globe-near.png"))
        return 1;
    std::printf("demo: %s/globe.png and %s/globe-near.png\n", out.c_str(), out.c_str());
    return 0;
}

#pragma once

// A globe drawn in a small real window for the MP engine's paging tests: a camera placed above a
// place looking at the earth's centre, frames run until a condition holds (bounded), and the
// pixel at the centre of the picture.

#include "support/RenderWindow.h"
#include "support/TestTime.h"
#include "support/ViewerWindow.h"

#include <osgEarth/SpatialReference>

#include <osgDB/DatabasePager>
#include <osgViewer/Viewer>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace skyvue::test::globe {

class GlobeView
{
    // Made before the viewer and gone after it, so the viewer's context never outlives its window.
    skyvue::test::RenderWindow _window;

public:
    explicit GlobeView(int side = 160) : _window(side, side)
    {
        _ok = skyvue::test::attachViewer(viewer, _window);
        viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer.getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
        viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, 1.0, 1.0, 1.0e8);
        viewer.getCamera()->setNearFarRatio(0.00001);
        capture = skyvue::test::FrameCapture::attach(viewer);
        // Expire every paged child that was not drawn in the last frame.
        viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);
    }
    bool ok() const { return _ok; }

    // The camera at a height above a place, looking at the earth's centre with north up.
    void lookDownAt(const osgEarth::SpatialReference* srs, double lon, double lat, double height)
    {
        osg::Vec3d eye, north;
        srs->transformToWorld(osg::Vec3d(lon, lat, height), eye);
        srs->transformToWorld(osg::Vec3d(lon, std::min(lat + 1.0, 89.0), height), north);
        viewer.getCamera()->setViewMatrixAsLookAt(eye, osg::Vec3d(0, 0, 0), north - eye);
        _eye = eye;
    }

    // Frames until the condition holds (generous limit, times the build's factor: the pager works
    // on other threads).
    bool frameUntil(const std::function<bool()>& condition, double seconds = 240.0)
    {
        const auto end = std::chrono::steady_clock::now() + scaledLimit(std::chrono::duration<double>(seconds));
        while (std::chrono::steady_clock::now() < end) {
            viewer.frame();
            if (condition())
                return true;
        }
        return false;
    }

    // Frames until the pager has had nothing to do for a few frames in a row: every tile the view
    // asks for is in and compiled.
    bool settle(double seconds)
    {
        int idle = 0;
        return frameUntil([&] {
            osgDB::DatabasePager* pager = viewer.getDatabasePager();
            const bool busy = pager->getRequestsInProgress() || pager->requiresUpdateSceneGraph() ||
                              pager->getDataToCompileListSize() > 0 || pager->getDataToMergeListSize() > 0;
            idle = busy ? 0 : idle + 1;
            return idle >= 5;
        }, seconds);
    }

    osg::Vec4ub centre() const { return capture->pixel(_window.width() / 2, _window.height() / 2); }
    const osg::Vec3d& eye() const { return _eye; }

    osgViewer::Viewer viewer;
    osg::ref_ptr<skyvue::test::FrameCapture> capture;

private:
    osg::Vec3d _eye;
    bool _ok = false;
};

inline bool near(const osg::Vec4ub& pixel, int r, int g, int b, int tolerance = 6)
{
    return std::abs(pixel.r() - r) <= tolerance && std::abs(pixel.g() - g) <= tolerance &&
           std::abs(pixel.b() - b) <= tolerance;
}

}  // namespace skyvue::test::globe

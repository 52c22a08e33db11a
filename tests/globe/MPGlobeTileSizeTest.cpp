// Globes whose tile textures have no mipmaps (images whose sides are no power of two, or a layer
// minified linearly), drawn whole in real windows: their frames take about as long as those of the
// same globe of 256-pixel tiles as it is by default, and they show the same picture. The pager's
// threads build the tiles, so this also runs under ThreadSanitizer.

#include "MPGlobeView.h"
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>

#include <osgDB/ReadFile>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

using namespace osgEarth;
using namespace skyvue::test::globe;
using skyvue::bench::median;

namespace {

const osg::Vec4 kLandColour(0, 200 / 255.0f, 0, 1), kSeaColour(0, 0, 200 / 255.0f, 1);

// One globe over a local tile set in a small window, so that its tiles are drawn much smaller
// than their images (as a whole globe is in a page).
struct WholeGlobe {
    static constexpr int kSide = 64;
    GlobeView view{kSide};
    osg::ref_ptr<osg::Node> scene;
    const SpatialReference* srs = nullptr;

    bool show(const std::string& earthFile)
    {
        scene = osgDB::readRefNodeFile(earthFile);
        MapNode* mapNode = MapNode::findMapNode(scene.get());
        // The system's own terrain engine draws it.
        if (!view.ok() || !mapNode ||
            !dynamic_cast<osgEarth::Drivers::MPTerrainEngine::MPTerrainEngineNode*>(mapNode->getTerrainEngine()))
            return false;
        srs = mapNode->getMapSRS();
        view.viewer.setSceneData(scene.get());
        return true;
    }

    // The frame's busy time: Mesa draws on this thread, and waits for a processor that other
    // programs held do not count.
    double busyFrame()
    {
        const skyvue::bench::ThreadTime start = skyvue::bench::ThreadTime::now();
        view.viewer.frame();
        return skyvue::bench::ThreadTime::now().busySince(start);
    }

    int count(const osg::Vec4& colour) const { return view.capture->countNear(colour, 12); }
};

// Pixels of either globe (land or sea in one of the pictures), and those among them whose
// colours differ by more than `tolerance` in a channel.
void comparePictures(const osg::Image& a, const osg::Image& b, int tolerance, int& globe, int& differing)
{
    globe = differing = 0;
    auto isGlobe = [](const unsigned char* p) { return p[1] > 100 || p[2] > 100; };
    for (int y = 0; y < a.t(); ++y)
        for (int x = 0; x < a.s(); ++x) {
            const unsigned char *pa = a.data(x, y), *pb = b.data(x, y);
            if (!isGlobe(pa) && !isGlobe(pb))
                continue;
            ++globe;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(pa[c]) - int(pb[c])) > tolerance) {
                    ++differing;
                    break;
                }
        }
}

}  // namespace

// Textures without mipmaps must not be filtered anisotropically either, which Mesa's rasteriser
// serves by reading every texel under each pixel (several times slower here; seconds per frame for
// a globe whose polar tiles come into view): image tiles of 257, 100, 65, 63 and 67 pixels in
// turn, and 256-pixel tiles of a layer whose "min_filter" asks for no mipmaps, each against the
// globe of 256-pixel tiles as it is by default.
TEST(MPGlobeTileSizes, TilesWithoutMipmapsDrawAsFastAsWithAndLookTheSame)
{
    const std::string dir = skyvue::test::makeTempDir("mp-tile-sizes");
    TileSetLayout even, odd;
    even.everywhere = even.deepest = odd.everywhere = odd.deepest = 2;
    even.imageSize = 256;
    odd.imageSizes = {257, 100, 65, 63, 67};
    ASSERT_TRUE(writeFixtureTileSet(dir + "even", even));
    ASSERT_TRUE(writeFixtureTileSet(dir + "odd", odd));
    std::string linear = fixtureEarthFile("even");
    linear.replace(linear.find("<image "), 7, "<image min_filter=\"LINEAR\" ");
    std::ofstream(dir + "even.earth") << fixtureEarthFile("even");
    std::ofstream(dir + "odd.earth") << fixtureEarthFile("odd");
    std::ofstream(dir + "linear.earth") << linear;

    struct Case {
        const char* what;
        const char* earthFile;
        std::unique_ptr<WholeGlobe> globe = std::make_unique<WholeGlobe>();
        std::vector<double> frames;
    };
    Case cases[] = {
        {"256-pixel tiles", "even.earth", std::make_unique<WholeGlobe>(), {}},
        {"tiles of 257, 100, 65, 63 and 67 pixels", "odd.earth", std::make_unique<WholeGlobe>(), {}},
        {"256-pixel tiles minified linearly", "linear.earth", std::make_unique<WholeGlobe>(), {}},
    };
    const Case& plain = cases[0];

    // Far out, the whole globe a few dozen pixels wide.
    for (Case& c : cases) {
        ASSERT_TRUE(c.globe->show(dir + c.earthFile)) << c.what;
        c.globe->view.lookDownAt(c.globe->srs, 60.0, 20.0, 4e7);
        ASSERT_TRUE(c.globe->view.settle(60.0)) << c.what;
    }
    // Frames of each in turn, so that a busy machine slows them alike.
    for (int i = 0; i < 15; ++i)
        for (Case& c : cases)
            c.frames.push_back(c.globe->busyFrame());
    for (const Case& c : cases)
        ASSERT_LT(median(c.frames), 3.0 * median(plain.frames))
            << c.what << ": " << median(c.frames) * 1e3 << " ms a frame, " << plain.what << " "
            << median(plain.frames) * 1e3 << " ms";

    // Closer, the same picture: land east of the prime meridian, sea west of it.
    for (Case& c : cases) {
        c.globe->view.lookDownAt(c.globe->srs, 10.0, 20.0, 2e7);
        ASSERT_TRUE(c.globe->view.settle(60.0)) << c.what;
    }
    const int land = plain.globe->count(kLandColour), sea = plain.globe->count(kSeaColour);
    EXPECT_GT(land, WholeGlobe::kSide * WholeGlobe::kSide / 8);
    EXPECT_GT(sea, WholeGlobe::kSide * WholeGlobe::kSide / 8);
    for (const Case& c : cases) {
        EXPECT_NEAR(c.globe->count(kLandColour), land, land / 20) << c.what;
        EXPECT_NEAR(c.globe->count(kSeaColour), sea, sea / 20) << c.what;
        int globe = 0, differing = 0;
        comparePictures(*plain.globe->view.capture->image(), *c.globe->view.capture->image(), 12, globe, differing);
        EXPECT_LT(differing, globe / 50) << c.what << ": of " << globe << " pixels of the globe";
    }
}

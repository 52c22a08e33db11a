// A globe from an earth file of thousands of image layers over a small tile folder, drawn in a
// real window: the map takes what one map may hold, says what it left out, and draws in memory
// far below what every layer's tiles would take.

#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"

#include "MPGlobeView.h"
#include "support/EarthLog.h"
#include "support/GlobeTileSet.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>
#include <osgEarth/MapSettings>

#include <osgDB/ReadFile>

#include <fstream>
#include <string>

using namespace osgEarth;
using namespace skyvue::test::globe;

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
long statusKiB(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace

TEST(GlobeLayers, ThousandsOfImageLayersDrawWithinTheMapsBound)
{
    const std::string dir = skyvue::test::makeTempDir("globe-layers");
    TileSetLayout layout;
    layout.everywhere = 1;
    layout.deepest = 1;
    layout.imageSize = 128;
    ASSERT_TRUE(writeFixtureTileSet(dir + "world", layout));
    constexpr int kLayers = 2000;
    {
        std::ofstream out(dir + "many.earth");
        out << "<map name=\"many\" type=\"geocentric\">\n";
        for (int i = 0; i < kLayers; ++i)
            out << "  <image name=\"layer" << i << "\" driver=\"xyz\" profile=\"global-geodetic\" url=\"" << dir
                << "world/img/{z}/{x}/{y}.png\"/>\n";
        out << "  <options><terrain driver=\"mp\"/></options>\n</map>\n";
    }

    const long before = statusKiB("VmRSS");
    skyvue::test::ScopedEarthLog log(osg::WARN);
    osg::ref_ptr<osg::Node> loaded = osgDB::readNodeFile(dir + "many.earth");
    osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(loaded.get());
    ASSERT_TRUE(mapNode.valid());
    ASSERT_NE(dynamic_cast<Drivers::MPTerrainEngine::MPTerrainEngineNode*>(mapNode->getTerrainEngine()), nullptr);
    const unsigned bound = getMapSettings().maxLayers;
    ImageLayerVector images;
    mapNode->getMap()->getImageLayers(images);
    EXPECT_EQ(images.size(), bound);
    EXPECT_EQ(log->matching("more than a map takes"),
              std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] " + dir + "many.earth has 2000 layers, more " +
                                       "than a map takes (SKYVUE_MAP_MAX_LAYERS " + std::to_string(bound) + "): " +
                                       std::to_string(kLayers - bound) + " left out, from the image layer \"layer" +
                                       std::to_string(bound) + "\" on"});

    // Every layer kept has its tiles on the globe: land east, sea west.
    GlobeView view;
    ASSERT_TRUE(view.ok());
    view.viewer.setSceneData(loaded.get());
    const SpatialReference* srs = mapNode->getMapSRS();
    view.lookDownAt(srs, 90.0, 30.0, 2.5e7);
    EXPECT_TRUE(view.frameUntil([&] { return near(view.centre(), 0, 200, 0); }, 120.0))
        << "land colour at the centre, got " << int(view.centre().r()) << "," << int(view.centre().g()) << ","
        << int(view.centre().b());
    view.lookDownAt(srs, -90.0, 30.0, 2.5e7);
    EXPECT_TRUE(view.frameUntil([&] { return near(view.centre(), 0, 0, 200); }, 60.0)) << "sea colour";

    // Each layer costs about 0.2 MB here for the eight tiles in view (decoded, copied, uploaded,
    // with coordinates): all 2000 layers take 1.7 GB, the bound's about 190 MB (500 MB with
    // AddressSanitizer's own memory).
    const long grown = (statusKiB("VmHWM") - before) / 1024;
    EXPECT_LT(grown, 900) << "MB the globe took at its peak";
    log.restore();
    view.viewer.setSceneData(nullptr);
}

// A globe from an earth file of thousands of image layers over a small tile folder, drawn in a
// real window: the map takes what one map may hold, says what it left out, and draws in memory
// far below what every layer's tiles would take. The bound leaves out image layers only: the
// globe keeps its heights.

#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"

#include "MPGlobeView.h"
#include "support/EarthLog.h"
#include "support/GlobeTileSet.h"
#include "support/HttpTestServer.h"
#include "support/MapLayers.h"
#include "support/ScopedSettings.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>
#include <osgEarth/MapSettings>

#include <osgDB/ReadFile>

#include <fstream>
#include <string>
#include <vector>

using namespace osgEarth;
using namespace skyvue::test::globe;
using skyvue::test::HttpTestServer;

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

// A small tile set in dir + "world": the two coarsest levels, tiles of imageSize pixels.
bool writeWorld(const std::string& dir, int imageSize)
{
    TileSetLayout layout;
    layout.everywhere = 1;
    layout.deepest = 1;
    layout.imageSize = imageSize;
    return writeFixtureTileSet(dir + "world", layout);
}

// A layer element over the tile set that the server serves below "/NAME/": its imagery for an
// image layer, its heights for an elevation layer.
Config servedLayer(const HttpTestServer& server, const std::string& kind, const std::string& name)
{
    Config layer(kind);
    layer.add("name", name);
    layer.add("driver", "xyz");
    layer.add("profile", "global-geodetic");
    layer.add("url", server.url("/" + name) + (kind == "image" ? "/img/{z}/{x}/{y}.png" : "/dem/{z}/{x}/{y}.osgb"));
    return layer;
}

std::string xmlOf(const Config& layer)
{
    std::string text = "  <" + layer.key();
    for (const Config& value : layer.children())
        text += " " + value.key() + "=\"" + value.value() + "\"";
    return text + "/>\n";
}

}  // namespace

// Three image layers and one elevation layer with the bound at three, in either order: the globe
// asks for its heights. With a fourth image layer, from a file or added by code, that one is left
// out with one line and its tiles are never asked for.
TEST(GlobeLayers, TheBoundLeavesOutImageLayersOnly)
{
    skyvue::test::ScopedSettings<MapSettings> settings(getMapSettings, setMapSettings);
    setMapSettings(MapSettings{3});
    const std::string dir = skyvue::test::makeTempDir("globe-layers-bound");
    ASSERT_TRUE(writeWorld(dir, 16));

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> inFile, byCode;  // kind, name
        std::string leftOut;  // the line's end, or "" for none
    };
    const std::pair<std::string, std::string> a{"image", "a"}, b{"image", "b"}, c{"image", "c"}, d{"image", "d"},
        heights{"elevation", "h"};
    const Case cases[] = {
        {"three image layers, then the elevation", {a, b, c, heights}, {}, ""},
        {"the elevation, then three image layers", {heights, a, b, c}, {}, ""},
        {"four image layers, then the elevation", {a, b, c, d, heights}, {},
         "has 4 image layers, more than a map takes (SKYVUE_MAP_MAX_LAYERS 3): 1 left out, from the image layer "
         "\"d\" on"},
        {"four image layers, then the elevation, by code", {}, {a, b, c, d, heights},
         "[Map] The map holds 3 image layers, the most a map takes (SKYVUE_MAP_MAX_LAYERS): image layer \"d\" and "
         "any image layer added after it are left out"},
    };
    GlobeView view;
    ASSERT_TRUE(view.ok());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        HttpTestServer server;
        for (const char* name : {"/a/", "/b/", "/c/", "/d/", "/h/"})
            server.serveFolder(name, dir + "world");
        {
            std::ofstream out(dir + "bound.earth");
            out << "<map name=\"bound\" type=\"geocentric\">\n";
            for (const auto& [kind, name] : test.inFile)
                out << xmlOf(servedLayer(server, kind, name));
            out << "  <options><terrain driver=\"mp\"/></options>\n</map>\n";
        }
        skyvue::test::ScopedEarthLog log(osg::WARN);
        osg::ref_ptr<osg::Node> loaded = osgDB::readRefNodeFile(dir + "bound.earth");
        osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(loaded.get());
        ASSERT_TRUE(mapNode.valid());
        Map* map = mapNode->getMap();
        for (const auto& [kind, name] : test.byCode) {
            if (kind == "image")
                map->addImageLayer(new ImageLayer(ImageLayerOptions(servedLayer(server, kind, name))));
            else
                map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(servedLayer(server, kind, name))));
        }
        ASSERT_EQ(skyvue::test::layerNames(map),
                  (std::vector<std::string>{"image:a", "image:b", "image:c", "elevation:h"}));
        const std::vector<std::string> lines = log->matching("left out");
        if (test.leftOut.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u) << "one line names what was left out";
            EXPECT_NE(lines.front().find(test.leftOut), std::string::npos) << lines.front();
        }

        // The globe asks for the heights with the imagery of every layer kept, and for nothing of
        // the layer left out.
        view.viewer.setSceneData(loaded.get());
        view.lookDownAt(mapNode->getMapSRS(), 90.0, 30.0, 2.5e7);
        EXPECT_TRUE(view.frameUntil([&] {
            return server.requestCountUnder("/h/dem/") > 0 && server.requestCountUnder("/a/img/") > 0 &&
                   server.requestCountUnder("/b/img/") > 0 && server.requestCountUnder("/c/img/") > 0;
        })) << "requests: heights " << server.requestCountUnder("/h/") << ", imagery " << server.requestCountUnder("/a/")
            << " " << server.requestCountUnder("/b/") << " " << server.requestCountUnder("/c/");
        EXPECT_TRUE(view.settle(60.0));
        EXPECT_EQ(server.requestCountUnder("/d/"), 0);
        view.viewer.setSceneData(nullptr);
    }
}

TEST(GlobeLayers, ThousandsOfImageLayersDrawWithinTheMapsBound)
{
    const std::string dir = skyvue::test::makeTempDir("globe-layers");
    ASSERT_TRUE(writeWorld(dir, 128));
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
              std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] " + dir + "many.earth has 2000 image layers, more " +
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

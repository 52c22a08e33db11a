/*
 * Reads and writes earth files through the registry's earth reader-writer and checks the maps it
 * builds: registration, the two file versions, layer order and layer bounds, length limits, data
 * file paths, built-in names, refusals with their reasons, cache notices, bounded numbers and
 * writing back. Each test runs in the EarthFile fixture, which routes osgEarth's log into a
 * capture at debug level and gives the test its own temporary folder. Many expectations compare
 * exact log lines, so a change of wording or spacing in the reader's messages breaks them.
 * TearDown puts back the process-wide data file path list, which reading an earth file can grow.
 */
#include "engine/BimRegistration.h"
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/model_simple/SimpleModelOptions.h"
#include "globe_drivers/sky_simple/SimpleSkyOptions.h"
#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/MapLayers.h"
#include "support/ScopedSettings.h"
#include "support/TestEnv.h"

#include <osgEarth/MapFrame>
#include <osgEarth/MapNode>
#include <osgEarth/MapSettings>
#include <osgEarth/Notify>
#include <osgEarth/Registry>
#include <osgEarth/XmlUtils>
#include <osgEarthUtil/Sky>

#include <gtest/gtest.h>

#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace osgEarth;
using osgDB::ReaderWriter;

namespace {

// Every test sees osgEarth's log at debug level through a capture, a fresh folder, and the
// data-file path list it started with once it ends.
class EarthFile : public ::testing::Test
{
protected:
    // The previous handler and level are saved before the capture replaces them, so TearDown can
    // put them back.
    void SetUp() override
    {
        _savedHandler = osgEarth::getNotifyHandler();
        _savedLevel = osgEarth::getNotifyLevel();
        osgEarth::setNotifyHandler(log.get());
        osgEarth::setNotifyLevel(osg::DEBUG_INFO);
        _savedPaths = osgDB::getDataFilePathList();
        // The folder is named after the test, so each test writes its files apart from the others.
        dir = skyvue::test::makeTempDir(std::string("earthfile-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        // Reading an earth file with "osg_file_paths" appends to the process-wide list; restoring
        // it keeps later tests from finding files through an earlier test's folders.
        osgDB::setDataFilePathList(_savedPaths);
        osgEarth::setNotifyLevel(_savedLevel);
        osgEarth::setNotifyHandler(_savedHandler.get());
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    // A folder in the test's folder.
    std::string folder(const std::string& name)
    {
        // An existing folder is reused: create_directory just returns false for it.
        std::filesystem::create_directory(dir + name);
        return dir + name;
    }
    static ReaderWriter* earthReader()
    {
        // Looked up anew on each call, so every test uses whatever reader the registry holds for
        // "earth".
        return osgDB::Registry::instance()->getReaderWriterForExtension("earth");
    }
    static osg::ref_ptr<MapNode> read(const std::string& path)
    {
        // Reads through the registry; any node that is not a MapNode, or no node, gives null.
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        return dynamic_cast<MapNode*>(node.get());
    }

    // Created with the fixture and installed in SetUp; tests call clear, lines, matching and has
    // on it.
    osg::ref_ptr<skyvue::test::EarthLogCapture> log = new skyvue::test::EarthLogCapture;
    std::string dir;

private:
    osg::ref_ptr<NotifyHandler> _savedHandler;
    // Overwritten by SetUp before TearDown uses it.
    osg::NotifySeverity _savedLevel = osg::NOTICE;
    osgDB::FilePathList _savedPaths;
};

// Exact captured lines, spacing included; they are counted among the lines a read adds.
const std::string kV1Line = "[osgEarth]  [ReaderWriterEarth] Detected a version 1.x earth file";
const std::string kAssumeV2Line = "[osgEarth]  [ReaderWriterEarth] No valid earth file version; assuming version='2'";

template <typename V>
std::vector<std::string> namesOf(const V& layers)
{
    // Collects getName of each layer in the vector's order, so layer order can be compared as a
    // list.
    std::vector<std::string> names;
    for (const auto& layer : layers)
        names.push_back(layer->getName());
    return names;
}

TEST_F(EarthFile, LoadingTheEngineLibraryRegistersTheReader)
{
    // The earth reader is among the engine's registrations as a system reader-writer.
    const auto& all = bimRegistrations();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const BimRegistration& r) {
        return r.kind == BimRegistrationKind::SystemReaderWriter && r.name == "earth";
    }));
    ReaderWriter* reader = earthReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->className(), "OSG Earth ReaderWriter");
    // The extension is accepted in any letter case, but "earth2" is not.
    for (const char* extension : {"earth", "EARTH", "Earth"})
        EXPECT_TRUE(reader->acceptsExtension(extension)) << extension;
    EXPECT_FALSE(reader->acceptsExtension("earth2"));
}

TEST_F(EarthFile, VersionSelectsTheFormatAndUnknownVersionsReadAsTwo)
{
    // version1: read as a version 1 file. assumeLine: the reader logs that it assumes version 2.
    struct Case {
        const char* versionAttribute;
        bool version1;
        bool assumeLine;
    };
    // Only "1" selects version 1: "1.0", "3" and a missing attribute all read as version 2 with
    // the assume line, while "2" reads as version 2 without it.
    const Case cases[] = {
        {" version=\"1\"", true, false},  {" version=\"2\"", false, false}, {" version=\"1.0\"", false, true},
        {"", false, true},                {" version=\"3\"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionAttribute);
        // An "hglayer" is read by version 2 only; "vertical_scale" straight under the map by version 1 only.
        const std::string path = write("v.earth", std::string("<map name=\"n\"") + c.versionAttribute +
                                                      "><vertical_scale>2</vertical_scale>"
                                                      "<hglayer name=\"h\"/></map>");
        // The log is not cleared between cases, so only lines added after this count belong to
        // this read.
        const auto before = log->lines().size();
        osg::ref_ptr<MapNode> mapNode = read(path);
        ASSERT_TRUE(mapNode);
        const auto lines = log->lines();
        const std::vector<std::string> added(lines.begin() + before, lines.end());
        EXPECT_EQ(std::count(added.begin(), added.end(), kV1Line), c.version1 ? 1 : 0);
        EXPECT_EQ(std::count(added.begin(), added.end(), kAssumeV2Line), c.assumeLine ? 1 : 0);

        EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), "n");
        HgLayerVector hgLayers;
        mapNode->getMap()->getHgLayers(hgLayers);
        // The file has one hglayer, which only version 2 builds.
        EXPECT_EQ(hgLayers.size(), c.version1 ? 0u : 1u);
        // Version 1 moves "vertical_scale" from under the map into the terrain options; version 2
        // leaves it out of them.
        EXPECT_EQ(mapNode->getMapNodeOptions().getTerrainOptions().getConfig().value("vertical_scale"),
                  c.version1 ? "2" : "");
    }
}

TEST_F(EarthFile, VersionOneSortsTheMapsChildrenByKey)
{
    // Each child of a version 1 map is checked below for where it ends up: map options, map node
    // options, terrain options or a layer list.
    const std::string path = write("v1.earth", R"(<map name="old" type="cube" version="1">
  <profile>global-geodetic</profile>
  <proxy host="proxy.example" port="8080"/>
  <cache_only>true</cache_only>
  <vertical_scale>1.5</vertical_scale>
  <sample_ratio>0.5</sample_ratio>
  <min_tile_range_factor>6</min_tile_range_factor>
  <normalize_edges>true</normalize_edges>
  <combine_layers>false</combine_layers>
  <loading_policy mode="sequential"/>
  <max_lod>18</max_lod>
  <lighting>false</lighting>
  <unknown_key>ignored</unknown_key>
  <image name="imagery" driver="gdal"><url>world.tif</url></image>
  <image name="plain"><url>plain.tif</url></image>
  <heightfield name="dem"><url>dem.tif</url></heightfield>
  <elevation name="srtm" driver="tms"/>
  <model name="buildings" driver="simple"/>
  <mask name="pit" driver="feature_geom"/>
  <hglayer name="not read by version 1"/>
</map>)");
    osg::ref_ptr<MapNode> mapNode = read(path);
    ASSERT_TRUE(mapNode);
    const Map* map = mapNode->getMap();

    const MapOptions& mapOptions = map->getMapOptions();
    EXPECT_EQ(mapOptions.name().value(), "old");
    // type="cube" becomes the geocentric cube coordinate system.
    EXPECT_TRUE(mapOptions.coordSysType().isSetTo(MapOptions::CSTYPE_GEOCENTRIC_CUBE));
    ASSERT_TRUE(mapOptions.profile().isSet());
    EXPECT_EQ(mapOptions.profile()->value(), "global-geodetic");
    // The file has "cache_only" but no <cache>, so no cache is set.
    EXPECT_FALSE(mapOptions.cache().isSet());
    EXPECT_FALSE(mapOptions.getConfig().hasChild("unknown_key"));

    const MapNodeOptions& nodeOptions = mapNode->getMapNodeOptions();
    ASSERT_TRUE(nodeOptions.proxySettings().isSet());
    EXPECT_EQ(nodeOptions.proxySettings()->value("host"), "proxy.example");
    EXPECT_TRUE(nodeOptions.cacheOnly().isSetTo(true));
    // "vertical_scale" is moved to the terrain options, not copied to the node options.
    EXPECT_FALSE(nodeOptions.getConfig().hasChild("vertical_scale"));

    const TerrainOptions& terrainOptions = nodeOptions.getTerrainOptions();
    EXPECT_TRUE(terrainOptions.verticalScale().isSetTo(1.5f));
    EXPECT_TRUE(terrainOptions.heightFieldSampleRatio().isSetTo(0.5f));
    EXPECT_TRUE(terrainOptions.minTileRangeFactor().isSetTo(6.0f));
    const Config terrain = terrainOptions.getConfig();
    // These terrain values are kept as the file's text.
    const std::vector<std::pair<std::string, std::string>> terrainValues = {
        {"vertical_scale", "1.5"},   {"min_tile_range_factor", "6"}, {"normalize_edges", "true"},
        {"combine_layers", "false"}, {"max_lod", "18"},              {"lighting", "false"}};
    for (const auto& [key, value] : terrainValues)
        EXPECT_EQ(terrain.value(key), value) << key;
    EXPECT_EQ(terrain.child("loading_policy").value("mode"), "sequential");
    // The profile stays in the map options and is not copied into the terrain.
    EXPECT_FALSE(terrain.hasChild("profile"));
    // Without "layering_technique" no compositor is set.
    EXPECT_FALSE(terrain.hasChild("compositor"));

    MapFrame frame(map);
    EXPECT_EQ(namesOf(frame.imageLayers()), (std::vector<std::string>{"imagery", "plain"}));
    // "srtm" comes before "dem" although it follows it in the file: elevation elements come before
    // heightfield elements.
    EXPECT_EQ(namesOf(frame.elevationLayers()), (std::vector<std::string>{"srtm", "dem"}));
    EXPECT_EQ(namesOf(frame.modelLayers()), (std::vector<std::string>{"buildings"}));
    EXPECT_EQ(namesOf(frame.terrainMaskLayers()), (std::vector<std::string>{"pit"}));
    // Version 1 gives every image and elevation layer tile-source options, named driver or not.
    EXPECT_EQ(frame.imageLayers()[0]->getDriverName(), "gdal");
    // "plain" names no driver, yet gets tile-source options that carry its url.
    EXPECT_TRUE(frame.imageLayers()[1]->getImageLayerOptions().driver().isSet());
    EXPECT_EQ(frame.imageLayers()[1]->getImageLayerOptions().driver()->getConfig().value("url"), "plain.tif");
    EXPECT_EQ(frame.modelLayers()[0]->getDriverName(), "simple");
    EXPECT_EQ(frame.terrainMaskLayers()[0]->getDriverName(), "feature_geom");
    HgLayerVector hgLayers;
    map->getHgLayers(hgLayers);
    EXPECT_TRUE(hgLayers.empty());
}

TEST_F(EarthFile, VersionOneCacheDriverAndLayeringTechnique)
{
    struct Case {
        // The <cache> or <layering_technique> element put under a version 1 map.
        const char* element;
        const char* cacheDriver;  // null: no cache
        const char* compositor;   // null: not set
    };
    // A "type" attribute gives the cache driver and wins over "driver"; a "driver" attribute alone
    // is ignored and the driver is "filesystem". Only "multipass", in exactly that case, becomes a
    // compositor.
    const Case cases[] = {
        {"<cache><path>c</path></cache>", "filesystem", nullptr},
        {"<cache type=\"tms\" driver=\"other\"/>", "tms", nullptr},
        {"<cache driver=\"other\"/>", "filesystem", nullptr},
        {"<layering_technique>multipass</layering_technique>", nullptr, "multipass"},
        {"<layering_technique>auto</layering_technique>", nullptr, nullptr},
        {"<layering_technique>MULTIPASS</layering_technique>", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        osg::ref_ptr<MapNode> mapNode = read(write("v1.earth", std::string("<map version=\"1\">") + c.element + "</map>"));
        ASSERT_TRUE(mapNode);
        const MapOptions& options = mapNode->getMap()->getMapOptions();
        EXPECT_EQ(options.cache().isSet(), c.cacheDriver != nullptr);
        if (c.cacheDriver) {
            EXPECT_EQ(options.cache()->getDriver(), c.cacheDriver);
            // The cache config ends up with exactly one "driver" child.
            EXPECT_EQ(options.cache()->getConfig().children("driver").size(), 1u);
        }
        const Config terrain = mapNode->getMapNodeOptions().getTerrainOptions().getConfig();
        EXPECT_EQ(terrain.value("compositor"), c.compositor ? c.compositor : "");
        // The technique is never kept under its own key.
        EXPECT_FALSE(terrain.hasChild("layering_technique"));
    }
    // The cache keeps its other settings.
    osg::ref_ptr<MapNode> mapNode = read(write("v1.earth", "<map version=\"1\"><cache><path>c</path></cache></map>"));
    // A second read with just a path shows that the driver is set without dropping the cache's
    // other values.
    EXPECT_EQ(mapNode->getMap()->getMapOptions().cache()->getConfig().value("path"), "c");
}

TEST_F(EarthFile, VersionTwoLayersEnterTheMapByKindThenInFileOrder)
{
    // The layer elements are mixed on purpose; a <terrain> element here is no layer.
    const std::string path = write("layers.earth", R"(<map name="ordered" version="2">
  <mask name="m1" driver="feature_geom"/>
  <hglayer name="first" driver="hg" url="a.hg"/>
  <model name="houses" driver="simple"><url>houses.osgb</url></model>
  <heightfield name="h1" driver="tms"/>
  <image name="i1" driver="gdal"/>
  <elevation name="e1" driver="gdal"/>
  <hglayer driver="hg"/>
  <image name="i2"/>
  <elevation name="e2"/>
  <terrain name="not a layer"/>
</map>)");
    osg::ref_ptr<MapNode> mapNode = read(path);
    ASSERT_TRUE(mapNode);
    const Map* map = mapNode->getMap();
    // Frames the whole data model, so every layer kind is in the frame.
    MapFrame frame(map, Map::ENTIRE_MODEL);
    EXPECT_EQ(namesOf(frame.imageLayers()), (std::vector<std::string>{"i1", "i2"}));
    // Heightfield layers join the elevation layers after all elevation elements: e1, e2, then h1.
    EXPECT_EQ(namesOf(frame.elevationLayers()), (std::vector<std::string>{"e1", "e2", "h1"}));
    EXPECT_EQ(namesOf(frame.modelLayers()), (std::vector<std::string>{"houses"}));
    EXPECT_EQ(namesOf(frame.terrainMaskLayers()), (std::vector<std::string>{"m1"}));

    // Version 2 leaves an image layer without a driver without tile-source options.
    EXPECT_EQ(frame.imageLayers()[0]->getDriverName(), "gdal");
    // i2 names no driver and, unlike in version 1, gets no tile-source options.
    EXPECT_FALSE(frame.imageLayers()[1]->getImageLayerOptions().driver().isSet());
    EXPECT_EQ(frame.modelLayers()[0]->getModelLayerOptions().driver()->getConfig().value("url"), "houses.osgb");

    // Both hglayers are built, the unnamed one included. The revision checked below is 9 because
    // the file builds nine layers: m1, first, houses, h1, i1, e1, the unnamed hglayer, i2 and e2.
    HgLayerVector hgLayers;
    map->getHgLayers(hgLayers);
    ASSERT_EQ(hgLayers.size(), 2u);
    EXPECT_EQ(hgLayers[0]->getName(), "first");
    EXPECT_EQ(hgLayers[0]->getDriverName(), "hg");
    EXPECT_EQ(hgLayers[0]->getHgLayerOptions().driver()->getConfig().value("url"), "a.hg");
    EXPECT_TRUE(hgLayers[1]->getHgLayerOptions().name().isSet());
    // The unnamed hglayer's name is set, to the empty text.
    EXPECT_EQ(hgLayers[1]->getName(), "");

    // One change of the map per layer.
    EXPECT_EQ(map->getDataModelRevision(), 9);
}

// Layers past what one map takes of their kind are not built: one line names, for each kind, the
// first left out and how many are. An image bound leaves out image layers only, wherever the
// others stand in the file.
TEST_F(EarthFile, LayersPastWhatAMapTakesOfTheirKindAreLeftOutWithOneLine)
{
    // settings.saved() holds the settings from before the test; they are put back by hand before
    // the part that relies on the default bound.
    skyvue::test::ScopedSettings<MapSettings> settings(getMapSettings, setMapSettings);
    const std::string three = R"(<image name="i1"/><image name="i2"/><image name="i3"/>)";
    const std::string allKinds = R"(
  <mask name="m1"/>
  <hglayer name="g1" driver="hg"/>
  <model name="md" driver="simple"/>
  <heightfield name="h1"/>
  <image name="i1"/>
  <elevation name="e1"/>
  <image name="i2"/>
  <image name="i3"/>
  <image name="i4"/>)";
    struct Case {
        // images bounds the image layers; others bounds each of the other kinds.
        unsigned images, others;  // the bounds
        std::string version;
        std::string layers;
        std::vector<std::string> kept;  // kind:name in the order the map took them
        std::string leftOut;            // the end of the line, or "" for none
    };
    const std::vector<std::string> threeAndHeights = {"image:i1", "image:i2", "image:i3", "elevation:e1"};
    // In allKinds with an image bound of 3, i1 to i4 make four images, so one is left out from i4.
    // With others at 1, e1 and h1 make two elevation layers, so h1 is left out while one model,
    // one hglayer and one mask stay. Version 1 builds no hglayer at all, so none appears in its
    // lists.
    const Case cases[] = {
        {3, 1024, "2", three + R"(<elevation name="e1"/>)", threeAndHeights, ""},
        {3, 1024, "2", R"(<elevation name="e1"/>)" + three, threeAndHeights, ""},
        {3, 1024, "1", R"(<elevation name="e1"/>)" + three, threeAndHeights, ""},
        {3, 1024, "2", allKinds,
         {"image:i1", "image:i2", "image:i3", "elevation:e1", "elevation:h1", "model:md", "hglayer:g1", "mask:m1"},
         "has 4 image layers, more than a map takes (SKYVUE_MAP_MAX_LAYERS 3): 1 left out, from the image layer "
         "\"i4\" on"},
        {1, 1024, "1", allKinds, {"image:i1", "elevation:e1", "elevation:h1", "model:md", "mask:m1"},
         "has 4 image layers, more than a map takes (SKYVUE_MAP_MAX_LAYERS 1): 3 left out, from the image layer "
         "\"i2\" on"},
        {4, 1024, "2", allKinds,
         {"image:i1", "image:i2", "image:i3", "image:i4", "elevation:e1", "elevation:h1", "model:md", "hglayer:g1",
          "mask:m1"},
         ""},
        {3, 1, "2", allKinds, {"image:i1", "image:i2", "image:i3", "elevation:e1", "model:md", "hglayer:g1", "mask:m1"},
         "has 4 image layers, more than a map takes (SKYVUE_MAP_MAX_LAYERS 3): 1 left out, from the image layer "
         "\"i4\" on; 2 elevation layers, more than a map takes (SKYVUE_MAP_MAX_OTHER_LAYERS 1): 1 left out, from "
         "the heightfield layer \"h1\" on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.images) + " and " + std::to_string(c.others) + " in version " + c.version + ": " +
                     c.layers);
        // A default MapSettings with only the two bounds changed; its other settings keep their
        // defaults.
        MapSettings bounds;
        bounds.maxLayers = c.images;
        bounds.maxOtherLayers = c.others;
        setMapSettings(bounds);
        // Cleared so the lines matched below come from this read only.
        log->clear();
        const std::string path = write("bounded.earth", "<map version=\"" + c.version + "\">" + c.layers + "</map>");
        osg::ref_ptr<MapNode> mapNode = read(path);
        ASSERT_TRUE(mapNode);
        EXPECT_EQ(skyvue::test::layerNames(mapNode->getMap()), c.kept);
        // For all kinds that overflow there is a single line, with each kind's part after the
        // first separated by "; ".
        const std::vector<std::string> lines = log->matching("more than a map takes");
        if (c.leftOut.empty())
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(lines, std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] " + path + " " + c.leftOut});
        // The layers are dropped by the reader; the map itself reports nothing.
        EXPECT_TRUE(log->matching("[Map]").empty()) << "the map itself leaves nothing out";
    }
    setMapSettings(settings.saved());

    // Thousands of layers in a file: the map takes its default bound, the first in file order.
    std::ostringstream text;
    text << "<map>\n";
    // 2000 images against the default bound of 128: layer0 to layer127 are kept and 2000 - 128 =
    // 1872 are left out, from layer128 on.
    for (int i = 0; i < 2000; ++i)
        text << "  <image name=\"layer" << i << "\" driver=\"xyz\" url=\"tiles/{z}/{x}/{y}.png\"/>\n";
    text << "  <options><terrain driver=\"mp\"/></options>\n</map>\n";
    log->clear();
    const std::string many = write("many.earth", text.str());
    osg::ref_ptr<MapNode> mapNode = read(many);
    ASSERT_TRUE(mapNode);
    ImageLayerVector images;
    mapNode->getMap()->getImageLayers(images);
    ASSERT_EQ(images.size(), 128u);
    EXPECT_EQ(images.front()->getName(), "layer0");
    EXPECT_EQ(images.back()->getName(), "layer127");
    EXPECT_EQ(log->matching("more than a map takes"),
              std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] " + many +
                                       " has 2000 image layers, more than a map takes (SKYVUE_MAP_MAX_LAYERS 128): 1872 "
                                       "left out, from the image layer \"layer128\" on"});
}

// A file of tens of thousands of layers of one kind is read without building the layers past its
// kind's bound (each would cost its options and a place in the map's lists, whose adds grew with
// their square, and the terrain would compose every elevation and mask layer into every tile).
TEST_F(EarthFile, AHugeFileBuildsNoLayerPastTheBound)
{
    // Far more than any bound, so building and adding every layer would show as a slow test.
    constexpr int kLayers = 20000;
    for (const std::string kind : {"image", "elevation", "model", "hglayer", "mask"}) {
        SCOPED_TRACE(kind);
        std::ostringstream text;
        text << "<map>\n";
        for (int i = 0; i < kLayers; ++i)
            text << "  <" << kind << " name=\"layer" << i
                 << "\" driver=\"xyz\" profile=\"global-geodetic\" url=\"http://127.0.0.1:1/" << i
                 << "/{z}/{x}/{y}.png\"/>\n";
        text << "  <options><terrain driver=\"mp\"/></options>\n</map>\n";
        const std::string path = write("huge.earth", text.str());
        // Frees the large text before the read.
        text = std::ostringstream();

        // A UID taken just before the read and one just after bound the number of UIDs the read
        // used, and so the number of image and elevation layers built.
        const UID firstUID = Registry::instance()->createUID();
        osg::ref_ptr<MapNode> mapNode = read(path);
        ASSERT_TRUE(mapNode);
        // The bound for this kind in the current map settings.
        const unsigned most = getMapSettings().mostLayersOf(kind);
        // Every image or elevation layer built takes a UID.
        EXPECT_LE(Registry::instance()->createUID() - firstUID, UID(most) + 10);
        const std::vector<std::string> names = skyvue::test::layerNames(mapNode->getMap());
        EXPECT_EQ(names.size(), most);
        // The layers kept are the first in file order: the last one kept is layer(most - 1).
        EXPECT_EQ(names.back(), kind + ":layer" + std::to_string(most - 1));
    }
}

// An earth file is read only up to the most one may hold, from a folder, a server (whether or
// not it states the length) or a stream: a longer one is refused with a line naming it, before
// its markup is parsed (the tree of a long file takes twenty times its length).
TEST_F(EarthFile, FilesLongerThanAnEarthFileMayHoldAreRefused)
{
    const std::uint64_t limit = getMapSettings().maxEarthFileBytes;
    const std::string map = "<map name=\"padded\"><image name=\"sat\" driver=\"google\"/><!-- ";
    // Builds a file of exactly `bytes` bytes: the map text, then bytes - map.size() - 10 fillers,
    // then the ten characters of " --></map>". The filler sits inside a comment, so the map stays
    // valid at any length.
    const auto padded = [&](std::uint64_t bytes) {
        std::string text = map;
        text.append(bytes - map.size() - 10, 'x');
        return text + " --></map>";
    };
    const std::string why = "it is longer than " + std::to_string(limit) +
                            " bytes, the most an earth file may hold (SKYVUE_EARTH_MAX_BYTES)";

    // A file of exactly the limit is read; only one byte more is refused.
    const std::string full = write("full.earth", padded(limit));
    osg::ref_ptr<MapNode> mapNode = read(full);
    ASSERT_TRUE(mapNode) << "a file of just the most an earth file may hold";
    EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), "padded");
    EXPECT_TRUE(log->matching("refused").empty());

    skyvue::test::HttpTestServer server;
    skyvue::test::HttpTestServer::Reply flood;
    flood.contentType = "application/xml";
    flood.body = map;
    // 256 MiB of filler after the map text, far past the limit.
    flood.fillBytes = std::uint64_t(256) << 20;
    flood.fillByte = 'x';
    server.route("/stated.earth", flood);
    // Without a stated length the limit has to be kept while reading rather than judged from the
    // header.
    flood.omitContentLength = true;
    server.route("/unstated.earth", flood);

    // This route gets the reply as changed above, so it also omits the length.
    server.route("/STATED.EARTH", flood);
    // A URL's query and fragment, the name's case and the "server:" prefix change nothing.
    struct Case {
        std::string location;
        std::string named;  // in the refusal line
    };
    const std::string longFile = write("long.earth", padded(limit + 1));
    // The prefixed location is named in the refusal line without "server:". A query ending in
    // ".osgb" does not take the file away from the earth reader, since the path still ends in
    // ".earth".
    const Case cases[] = {
        {longFile, longFile},
        {server.url("/stated.earth"), server.url("/stated.earth")},
        {server.url("/unstated.earth"), server.url("/unstated.earth")},
        {server.url("/stated.earth?token=1"), server.url("/stated.earth?token=1")},
        {server.url("/unstated.earth#frag"), server.url("/unstated.earth#frag")},
        {server.url("/STATED.EARTH"), server.url("/STATED.EARTH")},
        {"server:" + server.url("/stated.earth?a=b/c.osgb"), server.url("/stated.earth?a=b/c.osgb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        log->clear();
        // Calls the reader directly, so its status and message are checked without the registry
        // between.
        const ReaderWriter::ReadResult result = earthReader()->readNode(c.location, nullptr);
        EXPECT_EQ(result.status(), ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
        EXPECT_EQ(result.message(), why);
        EXPECT_EQ(log->matching("refused"), std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] Earth file \"" +
                                                                     c.named + "\" refused: " + why});
    }
    // Other files by URL are not the earth reader's, whatever their query says.
    EXPECT_EQ(earthReader()->readNode(server.url("/map.osgb?name=a.earth"), nullptr).status(),
              ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    // The file is refused before any request is sent.
    EXPECT_EQ(server.requestCount("/map.osgb"), 0);
    // A stream, as OSG's network reader hands over what it read, is held to the same length.
    std::istringstream stream(padded(limit + 1));
    EXPECT_EQ(earthReader()->readNode(stream, nullptr).message(), why);
}

TEST_F(EarthFile, FilePathsAreAppendedRelativeToTheEarthFile)
{
    const std::string absolute = dir + "elsewhere";
    // A relative entry, one with ".." and ".", and an absolute one.
    const std::string path = write("paths.earth", "<map><options><osg_file_paths>"
                                                  "<url>textures</url><url>../shared/./models</url><url>" +
                                                      absolute + "</url></osg_file_paths></options></map>");
    const auto before = osgDB::getDataFilePathList();
    ASSERT_TRUE(read(path));
    osgDB::FilePathList now = osgDB::getDataFilePathList();
    // Exactly three entries appended at the end, in file order.
    ASSERT_EQ(now.size(), before.size() + 3);
    std::vector<std::string> added(now.end() - 3, now.end());
    // The folder above dir, which ends in a separator: the search starts before that last
    // separator. For "/tmp/a/earthfile-X/" it gives "/tmp/a/".
    const std::string parent = dir.substr(0, dir.find_last_of('/', dir.size() - 2) + 1);
    // Relative entries are resolved against the earth file's folder and normalised; the absolute
    // one is kept as written.
    EXPECT_EQ(added, (std::vector<std::string>{dir + "textures", parent + "shared/models", absolute}));
    for (const std::string& p : added)
        EXPECT_TRUE(log->has("[osgEarth]  Adding OSG file path " + p)) << p;

    // Reading it again appends them again.
    ASSERT_TRUE(read(path));
    // Entries are not checked for duplicates: the second read appends the same three again, six in
    // all.
    EXPECT_EQ(osgDB::getDataFilePathList().size(), before.size() + 6);
}

TEST_F(EarthFile, BuiltInNamesNeedNoFile)
{
    struct Case {
        const char* name;
        MapOptions::CoordinateSystemType type;
        // Whether the coordinate system type is set explicitly, or only has its default.
        bool typeSet;
    };
    // These names need no file: "__globe.earth" keeps the default type unset, "__cube.earth" sets
    // the cube type, with or without the "server:" prefix.
    const Case cases[] = {
        {"__globe.earth", MapOptions::CSTYPE_GEOCENTRIC, false},
        {"__cube.earth", MapOptions::CSTYPE_GEOCENTRIC_CUBE, true},
        {"server:__cube.earth", MapOptions::CSTYPE_GEOCENTRIC_CUBE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before the read, so the map cannot have come from a file of that name.
        ASSERT_FALSE(osgDB::fileExists(c.name));
        osg::ref_ptr<MapNode> mapNode = read(c.name);
        ASSERT_TRUE(mapNode);
        const MapOptions& options = mapNode->getMap()->getMapOptions();
        EXPECT_EQ(options.coordSysType().value(), c.type);
        EXPECT_EQ(options.coordSysType().isSet(), c.typeSet);
        EXPECT_TRUE(mapNode->isGeocentric());
        MapFrame frame(mapNode->getMap());
        // A built-in globe has no image layers.
        EXPECT_TRUE(frame.imageLayers().empty());
    }
}

TEST_F(EarthFile, ServerPrefixReadsTheRestOfTheName)
{
    const std::string path = write("served.earth", "<map name=\"served\"/>");
    // "server:" before a local path reads that path.
    osg::ref_ptr<MapNode> mapNode = read("server:" + path);
    ASSERT_TRUE(mapNode);
    EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), "served");

    // A missing file behind the prefix is a reading error, not a file the reader declines.
    ReaderWriter::ReadResult r = earthReader()->readNode("server:" + dir + "missing.earth", nullptr);
    EXPECT_EQ(r.status(), ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
}

TEST_F(EarthFile, TheMapElementIsTakenBeforeTheEarthElement)
{
    struct Case {
        const char* text;
        // The expected map name, or null when no map node is expected.
        const char* name;  // null: loaded without a node
    };
    // A <map> wins over an <earth> element wherever either stands; an <earth> is read only without
    // a <map>. A document with neither still counts as loaded, but yields no node.
    const Case cases[] = {
        {"<earth name=\"e\"/><map name=\"m\"/>", "m"},
        {"<map name=\"m\"/><earth name=\"e\"/>", "m"},
        {"<earth name=\"e\"><image name=\"i\"/></earth>", "e"},
        {"<globe name=\"g\"/>", nullptr},
        {"<?xml version=\"1.0\"?>\n<!-- nothing but a comment --><other/>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReaderWriter::ReadResult r = earthReader()->readNode(write("top.earth", c.text), nullptr);
        EXPECT_EQ(r.status(), ReaderWriter::ReadResult::FILE_LOADED);
        // The status is FILE_LOADED even in the cases that give no map node, so the node is
        // checked separately.
        auto* mapNode = dynamic_cast<MapNode*>(r.getNode());
        EXPECT_EQ(mapNode != nullptr, c.name != nullptr);
        if (mapNode && c.name) {
            EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), c.name);
        }
    }
}

std::string deeplyNested(std::size_t depth)
{
    // depth opening <image> tags, each followed by a newline and a space, then as many closing
    // tags.
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "<image>\n ";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</image>";
    return text;
}

TEST_F(EarthFile, UnreadableFilesAndBrokenXmlAreReadingErrors)
{
    struct Case {
        const char* label;
        std::string path;
        ReaderWriter::ReadResult::ReadStatus status;
    };
    // A missing file, a folder and broken markup are reading errors; only another extension is
    // FILE_NOT_HANDLED.
    const Case cases[] = {
        {"missing file", dir + "none.earth", ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"a folder", folder("folder.earth"), ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"text without elements", write("text.earth", "just words"), ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"a tag that is no name", write("tag.earth", "<1map version=\"2\"></1map>"),
         ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"another extension", write("map.xml", "<map/>"), ReaderWriter::ReadResult::FILE_NOT_HANDLED},
        // Deeper than any earth file nests, and deep enough to overflow a parser's stack.
        {"50,000 nested elements", write("deep.earth", "<map version=\"2\">" + deeplyNested(50000) + "</map>"),
         ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(earthReader()->readNode(c.path, nullptr).status(), c.status);
        // Reading through the registry gives no node either.
        EXPECT_FALSE(osgDB::readRefNodeFile(c.path));
    }
}

// Each earth file that gives no map leaves one warning naming it and saying why, and osgDB's
// result carries the reason to whoever read it through the registry.
TEST_F(EarthFile, RefusedFilesAreNamedWithTheReason)
{
    struct Case {
        const char* label;
        std::string path;
        std::string why;
    };
    // The reason given for markup that can be read in more than one way.
    const std::string twoWays = "no XML document: its markup can be read in more than one way";
    // Each case's reason is the exact message: 100 nested images go past the depth limit of 64,
    // "caf\xE9" is no UTF-8, and a <plan> root has neither accepted element.
    const Case cases[] = {
        {"missing", dir + "none.earth", "it cannot be read (Target not found)"},
        {"a folder", folder("folder.earth"), "it cannot be read (Target not found)"},
        {"too deep", write("deep.earth", "<map version=\"2\">" + deeplyNested(100) + "</map>"),
         "no XML document: elements nest deeper than 64"},
        {"a comment left open", write("comment.earth", "<map version=\"2\"><!-- <image/> </map>"), twoWays},
        {"an unquoted attribute", write("unquoted.earth", "<map version=2></map>"), twoWays},
        {"an end tag of another element", write("crossed.earth", "<map><image></map></image>"), twoWays},
        {"words", write("words.earth", "just words"), "no XML document: it holds no element"},
        {"not UTF-8", write("latin1.earth", "<map name=\"caf\xE9\"/>"), "no XML document: the text is no UTF-8"},
        {"another document", write("plan.earth", "<plan version=\"2\"/>"), "no \"map\" or \"earth\" element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared so exactly one refusal line is expected for this file.
        log->clear();
        // Read through the registry, which must hand on the reader's message in its result.
        ReaderWriter::ReadResult result = osgDB::Registry::instance()->readNode(c.path, nullptr);
        EXPECT_FALSE(result.getNode());
        EXPECT_EQ(result.message(), c.why);
        EXPECT_EQ(log->matching("refused"),
                  std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] Earth file \"" + c.path +
                                           "\" refused: " + c.why});
    }
    // A map read says nothing of the kind.
    log->clear();
    // A good read logs no refusal.
    EXPECT_TRUE(read(write("fine.earth", "<map version=\"2\"/>")));
    EXPECT_TRUE(log->matching("refused").empty());
}

// Nothing reads through a cache an earth file names: each <cache> says so in one line, and
// only a <cache> does.
TEST_F(EarthFile, EveryCacheOfTheFileIsReportedIgnored)
{
    // One line per <cache>, naming the layer's kind and name, or the map.
    const std::string layerLine = "[osgEarth]  [ReaderWriterEarth] The <cache> of the image layer \"sat\" is "
                                  "ignored: layers have no caches here";
    const std::string demLine = "[osgEarth]  [ReaderWriterEarth] The <cache> of the elevation layer \"dem\" is "
                                "ignored: layers have no caches here";
    const std::string mapLine =
        "[osgEarth]  [ReaderWriterEarth] The <cache> of the map is ignored: layers have no caches here";
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> lines;
    };
    // A layer's cache and a map's cache are both reported, in version 2 and in version 1, and a
    // file without any <cache> logs none of these lines.
    const Case cases[] = {
        {"a layer's cache",
         R"(<map version="2"><image name="sat" driver="xyz"><cache driver="filesystem"/></image></map>)",
         {layerLine}},
        {"two layers' caches",
         R"(<map version="2"><image name="sat"><cache/></image><elevation name="dem"><cache/></elevation></map>)",
         {layerLine, demLine}},
        {"the map's cache",
         R"(<map version="2"><options><cache driver="filesystem" path="c"/></options></map>)", {mapLine}},
        {"a version 1 map's cache", R"(<map version="1"><cache type="filesystem"/></map>)", {mapLine}},
        {"no cache", R"(<map version="2"><options/><image name="sat" driver="xyz"/></map>)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        ASSERT_TRUE(read(write("cache.earth", c.text)).valid());
        // The exact list in file order, so a repeated or missing line fails.
        EXPECT_EQ(log->matching("<cache>"), c.lines);
    }
}

// Numbers an earth file gives are read end to end, from the file's text to the options the
// engine, the layers and the drivers use. Where a value would do harm the number has bounds: one
// outside them is taken as the nearest bound, with a warning naming the key and the value.
// Elsewhere any finite number is taken as written, and written back so; a value that is no
// number, or not finite, leaves the option at its default with a warning.
TEST_F(EarthFile, NumbersAreTakenWithinTheBoundsTheyNeed)
{
    using Drivers::MPTerrainEngine::MPTerrainEngineOptions;
    using Drivers::SimpleModelOptions;
    // Each lambda fetches the options where one key ends up: terrain, the mp engine's options, the
    // first image layer, the simple model's driver options or the simple sky.
    auto terrain = [](const MapNode& node) { return node.getTerrainOptions(); };
    auto mp = [](const MapNode& node) { return MPTerrainEngineOptions(node.getTerrainOptions()); };
    auto image = [](const MapNode& node) {
        ImageLayerVector layers;
        node.getMap()->getImageLayers(layers);
        // at(0) throws when the map built no image layer.
        return layers.at(0);
    };
    auto model = [](const MapNode& node) {
        ModelLayerVector layers;
        node.getMap()->getModelLayers(layers);
        return SimpleModelOptions(layers.at(0)->getModelLayerOptions().driver().value());
    };
    auto sky = [](const MapNode& node) {
        return Drivers::SimpleSky::SimpleSkyOptions(node.externalConfig().child("sky"));
    };
    // What the driver's options write back for the key (the first number of a vector).
    auto written = [&](const MapNode& node, const std::string& element, const std::string& key) {
        const Config conf = element == "terrain" ? mp(node).getConfig()
                            : element == "model" ? model(node).getConfig()
                                                 : sky(node).getConfig();
        std::istringstream in(conf.value(key));
        double value = std::nan("");
        in >> value;
        return value;
    };
    struct Case {
        std::string key;
        std::string value;
        std::string element;  // where the attribute goes: terrain, image, model or sky
        std::function<double(const MapNode&)> read;
        // The value expected after reading: the number, its bound, or the default.
        double expected;
        // Without an outcome the value is taken with no warning, and the value written back is
        // checked as well.
        std::string outcome;  // the warning's end after the value; empty: taken without one
    };
    const std::string off = "is outside ", ignored = "is no number; it is ignored",
                      infinite = "is not finite; it is ignored";
    // A bounded key takes the nearest bound, "inf" included: vertical_scale "inf" gives 100. An
    // unbounded key that is not finite is ignored: 1e39 is past the float range, so
    // tile_pixel_size keeps 256 and exposure keeps 3. "nan" is no number and leaves the default
    // with the "ignored" warning.
    const Case cases[] = {
        {"first_lod", "40", "terrain", [&](auto& n) { return terrain(n).firstLOD().get(); }, 4, off + "0 to 4; using 4"},
        {"first_lod", "20", "terrain", [&](auto& n) { return terrain(n).firstLOD().get(); }, 4, off + "0 to 4; using 4"},
        {"first_lod", "-1", "terrain", [&](auto& n) { return terrain(n).firstLOD().get(); }, 0, off + "0 to 4; using 0"},
        {"min_lod", "4294967296", "terrain", [&](auto& n) { return terrain(n).minLOD().get(); }, 29,
         off + "0 to 29; using 29"},
        {"heightfield_sample_ratio", "1e8", "terrain",
         [&](auto& n) { return terrain(n).heightFieldSampleRatio().get(); }, 4, off + "0 to 4; using 4"},
        {"heightfield_sample_ratio", "100000", "terrain",
         [&](auto& n) { return terrain(n).heightFieldSampleRatio().get(); }, 4, off + "0 to 4; using 4"},
        {"sample_ratio", "nan", "terrain", [&](auto& n) { return terrain(n).heightFieldSampleRatio().get(); }, 1,
         ignored},
        {"min_tile_range_factor", "0", "terrain", [&](auto& n) { return terrain(n).minTileRangeFactor().get(); }, 1,
         off + "1 to 32; using 1"},
        {"vertical_scale", "inf", "terrain", [&](auto& n) { return terrain(n).verticalScale().get(); }, 100,
         off + "0 to 100; using 100"},
        {"vertical_offset", "-1e7", "terrain", [&](auto& n) { return terrain(n).verticalOffset().get(); }, -100000,
         off + "-1e+05 to 1e+05; using -1e+05"},
        {"skirt_ratio", "-3", "terrain", [&](auto& n) { return mp(n).skirtRatio().get(); }, -3, ""},
        {"skirt_ratio", "0.75", "terrain", [&](auto& n) { return mp(n).skirtRatio().get(); }, 0.75, ""},
        {"skirt_ratio", "5", "terrain", [&](auto& n) { return mp(n).skirtRatio().get(); }, 1, "is above 1; using 1"},
        {"skirt_ratio", "1e30", "terrain", [&](auto& n) { return mp(n).skirtRatio().get(); }, 1,
         "is above 1; using 1"},
        {"skirt_ratio", "inf", "terrain", [&](auto& n) { return mp(n).skirtRatio().get(); }, 0.05, infinite},
        {"tile_pixel_size", "0", "terrain", [&](auto& n) { return mp(n).tilePixelSize().get(); }, 16,
         "is below 16; using 16"},
        {"tile_pixel_size", "1e6", "terrain", [&](auto& n) { return mp(n).tilePixelSize().get(); }, 1e6, ""},
        {"tile_pixel_size", "1e39", "terrain", [&](auto& n) { return mp(n).tilePixelSize().get(); }, 256, infinite},
        {"lod_fall_off", "-2", "terrain", [&](auto& n) { return mp(n).lodFallOff().get(); }, -2, ""},
        {"lod_fall_off", "1e6", "terrain", [&](auto& n) { return mp(n).lodFallOff().get(); }, 1e6, ""},
        {"lod_fall_off", "nan", "terrain", [&](auto& n) { return mp(n).lodFallOff().get(); }, 0, ignored},
        {"opacity", "7", "image", [&](auto& n) { return image(n)->getOpacity(); }, 1, off + "0 to 1; using 1"},
        {"opacity", "nan", "image", [&](auto& n) { return image(n)->getOpacity(); }, 1, ignored},
        {"min_level", "-3", "image", [&](auto& n) { return image(n)->getMinLevel(); }, 0, off + "0 to 99; using 0"},
        {"max_level", "1e9", "image", [&](auto& n) { return image(n)->getMaxLevel(); }, 99, off + "0 to 99; using 99"},
        {"max_range", "-1", "model", [&](auto& n) { return model(n).maxRange().get(); }, 0,
         off + "0 to 3.4028235e+38; using 0"},
        {"lod_scale", "0", "model", [&](auto& n) { return model(n).lodScale().get(); }, 0, ""},
        {"lod_scale", "1000", "model", [&](auto& n) { return model(n).lodScale().get(); }, 1000, ""},
        {"lod_scale", "-inf", "model", [&](auto& n) { return model(n).lodScale().get(); }, 1, infinite},
        {"loading_priority_scale", "5000", "model", [&](auto& n) { return model(n).loadingPriorityScale().get(); },
         5000, ""},
        {"loading_priority_offset", "-1e6", "model",
         [&](auto& n) { return model(n).loadingPriorityOffset().get(); }, -1e6, ""},
        {"location", "1e40 2 3", "model", [&](auto& n) { return model(n).location().get().x(); }, 20037508.34f,
         off + "-20037508 to 20037508; using 20037508"},
        {"orientation", "450 -720 1e30", "model", [&](auto& n) { return model(n).orientation().get().x(); }, 450,
         ""},
        {"orientation", "0 nan 0", "model", [&](auto& n) { return model(n).orientation().get().y(); }, 0, ignored},
        {"orientation", "0 inf 0", "model", [&](auto& n) { return model(n).orientation().get().y(); }, 0, infinite},
        {"hours", "30", "sky", [&](auto& n) { return sky(n).hours().get(); }, 24, off + "0 to 24; using 24"},
        {"exposure", "-1", "sky", [&](auto& n) { return sky(n).exposure().get(); }, -1, ""},
        {"exposure", "250", "sky", [&](auto& n) { return sky(n).exposure().get(); }, 250, ""},
        {"exposure", "1e39", "sky", [&](auto& n) { return sky(n).exposure().get(); }, 3, infinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        const std::string attribute = " " + c.key + "=\"" + c.value + "\"";
        // Puts the attribute only into the element of this case; the other elements get nothing.
        auto at = [&](const char* element) { return c.element == element ? attribute : std::string(); };
        // Every case's map has all four elements, so each lambda finds its layer or options
        // whatever key is tested.
        const std::string text = "<map version=\"2\"><options><terrain driver=\"mp\"" + at("terrain") +
                                 "/></options><image name=\"i\" driver=\"xyz\"" + at("image") +
                                 "/><model name=\"m\" driver=\"simple\"" + at("model") +
                                 "/><external><sky driver=\"simple\"" + at("sky") + "/></external></map>";
        log->clear();
        osg::ref_ptr<MapNode> node = read(write("numbers.earth", text));
        ASSERT_TRUE(node.valid());
        // Compared as floats, since the options hold floats and doubles.
        EXPECT_FLOAT_EQ(float(c.read(*node)), float(c.expected));
        // The start every warning of this case shares: key and value exactly as written.
        const std::string head = "[osgEarth]* Option \"" + c.key + "\" = \"" + c.value + "\" ";
        if (c.outcome.empty()) {
            // Taken as written: no option warning at all, and the number written back is the
            // number read.
            EXPECT_TRUE(log->matching("[osgEarth]* Option").empty())
                << ::testing::PrintToString(log->matching("Option"));
            EXPECT_FLOAT_EQ(float(written(*node, c.element, c.key)), float(c.expected)) << "written back";
            continue;
        }
        const std::string warning = head + c.outcome;
        EXPECT_TRUE(log->has(warning)) << warning << "\n" << ::testing::PrintToString(log->matching("Option"));
        // Each warning must start with this case's head, so a warning about any other key fails.
        for (const std::string& line : log->matching("[osgEarth]* Option"))
            EXPECT_EQ(line.rfind(head, 0), 0u) << "a warning for another key: " << line;
    }
}

// A map with options, every kind of layer and an external configuration.
const char* const kFullMap = R"(<map name="full" type="geocentric" version="2">
  <options>
    <profile>global-geodetic</profile>
    <cache driver="filesystem"><path>cache</path></cache>
    <cache_only>true</cache_only>
    <terrain driver="mp" vertical_scale="2"/>
  </options>
  <image name="satellite" driver="google"><url>http://tiles/</url></image>
  <image name="labels" driver="xyz"/>
  <elevation name="dem" driver="tms"/>
  <heightfield name="old-dem" driver="gdal"/>
  <model name="city" driver="simple"><url>city.osgb</url></model>
  <hglayer name="hg" driver="hg"/>
  <mask name="hole" driver="feature_geom"/>
  <external><sky driver="simple" hours="12"/></external>
</map>)";

TEST_F(EarthFile, WritingStoresVersionTwoAndReadsBackTheSameMap)
{
    // Read from kFullMap, which has options, every kind of layer and an <external> sky.
    osg::ref_ptr<MapNode> first = read(write("full.earth", kFullMap));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->externalConfig().child("sky").value("hours"), "12");

    // The map node is found below the graph written.
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<osg::Group> mid = new osg::Group;
    scene->addChild(mid.get());
    mid->addChild(first.get());
    const std::string written = dir + "written.earth";
    ASSERT_TRUE(osgDB::writeNodeFile(*scene, written));

    std::ifstream in(written);
    // The written text is read back as XML to check its structure, apart from the earth reader.
    osg::ref_ptr<XmlDocument> doc = XmlDocument::load(in);
    ASSERT_TRUE(doc);
    const Config map = doc->getConfig().child("map");
    EXPECT_EQ(map.value("version"), "2");
    struct Count {
        const char* key;
        size_t count;
    };
    for (const Count& c : {Count{"options", 1}, Count{"image", 2}, Count{"elevation", 2}, Count{"heightfield", 0},
                           Count{"model", 1}, Count{"mask", 0}, Count{"hglayer", 0}, Count{"external", 1}})
        EXPECT_EQ(map.children(c.key).size(), c.count) << c.key;
    const Config options = map.child("options");
    // Map-level values come out inside <options>.
    EXPECT_EQ(options.value("name"), "full");
    EXPECT_EQ(options.value("type"), "geocentric");
    EXPECT_EQ(options.value("profile"), "global-geodetic");
    EXPECT_EQ(options.child("cache").value("path"), "cache");
    EXPECT_EQ(options.value("cache_only"), "true");
    EXPECT_EQ(options.child("terrain").value("vertical_scale"), "2");
    const Config image = map.child("image");
    EXPECT_EQ(image.value("name"), "satellite");
    EXPECT_EQ(image.value("driver"), "google");
    EXPECT_EQ(image.value("url"), "http://tiles/");

    osg::ref_ptr<MapNode> again = read(written);
    ASSERT_TRUE(again);
    // The written file states its version, so reading it logs no assumption.
    EXPECT_FALSE(log->has(kAssumeV2Line));
    const Map* m = again->getMap();
    EXPECT_EQ(m->getMapOptions().name().value(), "full");
    EXPECT_EQ(m->getMapOptions().profile()->value(), "global-geodetic");
    EXPECT_EQ(m->getMapOptions().cache()->getDriver(), "filesystem");
    EXPECT_TRUE(again->getMapNodeOptions().cacheOnly().isSetTo(true));
    EXPECT_EQ(again->getMapNodeOptions().getTerrainOptions().getDriver(), "mp");
    MapFrame frame(m);
    EXPECT_EQ(namesOf(frame.imageLayers()), (std::vector<std::string>{"satellite", "labels"}));
    EXPECT_EQ(namesOf(frame.elevationLayers()), (std::vector<std::string>{"dem", "old-dem"}));
    EXPECT_EQ(namesOf(frame.modelLayers()), (std::vector<std::string>{"city"}));
    EXPECT_EQ(frame.modelLayers()[0]->getDriverName(), "simple");
    // The mask was not written, so the map read back has none.
    EXPECT_TRUE(frame.terrainMaskLayers().empty());
    EXPECT_EQ(again->externalConfig().child("sky").value("hours"), "12");

    // Written once more, the text is the same.
    std::ostringstream firstText, secondText;
    ASSERT_EQ(earthReader()->writeNode(*first, firstText, nullptr).status(), ReaderWriter::WriteResult::FILE_SAVED);
    ASSERT_EQ(earthReader()->writeNode(*again, secondText, nullptr).status(), ReaderWriter::WriteResult::FILE_SAVED);
    EXPECT_EQ(firstText.str(), secondText.str());
}

TEST_F(EarthFile, WritingFailsWithoutAMapNodeOrAWritableFile)
{
    // A built-in globe, read with no file.
    osg::ref_ptr<MapNode> mapNode = read("__globe.earth");
    ASSERT_TRUE(mapNode);
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    // A group whose only child is a plain node, so there is no map node to find.
    plain->addChild(new osg::Node);
    // A map node the traversal may not enter is no map node to write.
    osg::ref_ptr<osg::Group> hidden = new osg::Group;
    osg::ref_ptr<MapNode> masked = new MapNode;
    // Node mask 0 keeps the traversal out, so this map node is not found.
    masked->setNodeMask(0);
    hidden->addChild(masked.get());

    struct Case {
        const char* label;
        const osg::Node* node;
        std::string path;
        ReaderWriter::WriteResult::WriteStatus status;
    };
    // Without a map node to write, or with a path that cannot be opened as a file, the write
    // fails; another extension is declined.
    const Case cases[] = {
        {"no map node", plain.get(), dir + "plain.earth", ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE},
        {"masked map node", hidden.get(), dir + "hidden.earth", ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE},
        {"missing folder", mapNode.get(), dir + "no/such/folder/m.earth", ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE},
        {"a folder", mapNode.get(), folder("out.earth"),
         ReaderWriter::WriteResult::ERROR_IN_WRITING_FILE},
        {"another extension", mapNode.get(), dir + "m.xml", ReaderWriter::WriteResult::FILE_NOT_HANDLED},
        {"written", mapNode.get(), dir + "m.earth", ReaderWriter::WriteResult::FILE_SAVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(earthReader()->writeNode(*c.node, c.path, nullptr).status(), c.status);
    }
    // A globe without layers writes its version and options only.
    std::ifstream in(dir + "m.earth");
    osg::ref_ptr<XmlDocument> doc = XmlDocument::load(in);
    ASSERT_TRUE(doc);
    const Config map = doc->getConfig().child("map");
    EXPECT_EQ(map.value("version"), "2");
    EXPECT_FALSE(map.hasChild("image"));
    EXPECT_FALSE(map.hasChild("external"));
}

TEST_F(EarthFile, ServedFileResolvesRelativePathsAgainstItsUrl)
{
    skyvue::test::HttpTestServer server;
    // The map's paths are relative and include "..", so resolving them against the URL can be
    // checked.
    server.serveBody("/maps/world.earth",
                     "<map name=\"remote\"><options><osg_file_paths><url>tiles</url><url>../models</url>"
                     "</osg_file_paths></options><image name=\"sat\" driver=\"google\"/></map>",
                     "application/xml");
    const std::string url = server.url("/maps/world.earth");

    // Read by the reader itself, and by osgDB as any user of the registry does.
    const std::function<osg::ref_ptr<osg::Node>()> reads[] = {
        [&] { return osg::ref_ptr<osg::Node>(earthReader()->readNode(url, nullptr).getNode()); },
        [&] { return osgDB::readRefNodeFile(url); },
    };
    for (const auto& readIt : reads) {
        const auto before = osgDB::getDataFilePathList().size();
        const int requests = server.requestCount("/maps/world.earth");
        osg::ref_ptr<osg::Node> node = readIt();
        auto* mapNode = dynamic_cast<MapNode*>(node.get());
        ASSERT_TRUE(mapNode);
        EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), "remote");
        // Each read requests the document exactly once.
        EXPECT_EQ(server.requestCount("/maps/world.earth"), requests + 1);

        const osgDB::FilePathList& paths = osgDB::getDataFilePathList();
        ASSERT_EQ(paths.size(), before + 2);
        // "tiles" resolves against the document's folder /maps/, and "../models" climbs to
        // /models.
        EXPECT_EQ(paths[before], server.url("/maps/tiles"));
        EXPECT_EQ(paths[before + 1], server.url("/models"));
    }

    // A missing document is a reading error.
    EXPECT_EQ(earthReader()->readNode(server.url("/maps/none.earth"), nullptr).status(),
              ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
}

}  // namespace

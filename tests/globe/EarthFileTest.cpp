#include "engine/BimRegistration.h"
#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <osgEarth/MapFrame>
#include <osgEarth/MapNode>
#include <osgEarth/Notify>
#include <osgEarth/XmlUtils>

#include <gtest/gtest.h>

#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <algorithm>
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
    void SetUp() override
    {
        _savedHandler = osgEarth::getNotifyHandler();
        _savedLevel = osgEarth::getNotifyLevel();
        osgEarth::setNotifyHandler(log.get());
        osgEarth::setNotifyLevel(osg::DEBUG_INFO);
        _savedPaths = osgDB::getDataFilePathList();
        dir = skyvue::test::makeTempDir(std::string("earthfile-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        osgDB::setDataFilePathList(_savedPaths);
        osgEarth::setNotifyLevel(_savedLevel);
        osgEarth::setNotifyHandler(_savedHandler.get());
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + name;
        std::ofstream(path) << text;
        return path;
    }
    // A folder in the test's folder.
    std::string folder(const std::string& name)
    {
        std::filesystem::create_directory(dir + name);
        return dir + name;
    }
    static ReaderWriter* earthReader()
    {
        return osgDB::Registry::instance()->getReaderWriterForExtension("earth");
    }
    static osg::ref_ptr<MapNode> read(const std::string& path)
    {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        return dynamic_cast<MapNode*>(node.get());
    }

    osg::ref_ptr<skyvue::test::EarthLogCapture> log = new skyvue::test::EarthLogCapture;
    std::string dir;

private:
    osg::ref_ptr<NotifyHandler> _savedHandler;
    osg::NotifySeverity _savedLevel = osg::NOTICE;
    osgDB::FilePathList _savedPaths;
};

const std::string kV1Line = "[osgEarth]  [ReaderWriterEarth] Detected a version 1.x earth file";
const std::string kAssumeV2Line = "[osgEarth]  [ReaderWriterEarth] No valid earth file version; assuming version='2'";

template <typename V>
std::vector<std::string> namesOf(const V& layers)
{
    std::vector<std::string> names;
    for (const auto& layer : layers)
        names.push_back(layer->getName());
    return names;
}

TEST_F(EarthFile, LoadingTheEngineLibraryRegistersTheReader)
{
    const auto& all = bimRegistrations();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const BimRegistration& r) {
        return r.kind == BimRegistrationKind::SystemReaderWriter && r.name == "earth";
    }));
    ReaderWriter* reader = earthReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->className(), "OSG Earth ReaderWriter");
    for (const char* extension : {"earth", "EARTH", "Earth"})
        EXPECT_TRUE(reader->acceptsExtension(extension)) << extension;
    EXPECT_FALSE(reader->acceptsExtension("earth2"));
}

TEST_F(EarthFile, VersionSelectsTheFormatAndUnknownVersionsReadAsTwo)
{
    struct Case {
        const char* versionAttribute;
        bool version1;
        bool assumeLine;
    };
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
        EXPECT_EQ(hgLayers.size(), c.version1 ? 0u : 1u);
        EXPECT_EQ(mapNode->getMapNodeOptions().getTerrainOptions().getConfig().value("vertical_scale"),
                  c.version1 ? "2" : "");
    }
}

TEST_F(EarthFile, VersionOneSortsTheMapsChildrenByKey)
{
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
    EXPECT_TRUE(mapOptions.coordSysType().isSetTo(MapOptions::CSTYPE_GEOCENTRIC_CUBE));
    ASSERT_TRUE(mapOptions.profile().isSet());
    EXPECT_EQ(mapOptions.profile()->value(), "global-geodetic");
    EXPECT_FALSE(mapOptions.cache().isSet());
    EXPECT_FALSE(mapOptions.getConfig().hasChild("unknown_key"));

    const MapNodeOptions& nodeOptions = mapNode->getMapNodeOptions();
    ASSERT_TRUE(nodeOptions.proxySettings().isSet());
    EXPECT_EQ(nodeOptions.proxySettings()->value("host"), "proxy.example");
    EXPECT_TRUE(nodeOptions.cacheOnly().isSetTo(true));
    EXPECT_FALSE(nodeOptions.getConfig().hasChild("vertical_scale"));

    const TerrainOptions& terrainOptions = nodeOptions.getTerrainOptions();
    EXPECT_TRUE(terrainOptions.verticalScale().isSetTo(1.5f));
    EXPECT_TRUE(terrainOptions.heightFieldSampleRatio().isSetTo(0.5f));
    EXPECT_TRUE(terrainOptions.minTileRangeFactor().isSetTo(6.0f));
    const Config terrain = terrainOptions.getConfig();
    const std::vector<std::pair<std::string, std::string>> terrainValues = {
        {"vertical_scale", "1.5"},   {"min_tile_range_factor", "6"}, {"normalize_edges", "true"},
        {"combine_layers", "false"}, {"max_lod", "18"},              {"lighting", "false"}};
    for (const auto& [key, value] : terrainValues)
        EXPECT_EQ(terrain.value(key), value) << key;
    EXPECT_EQ(terrain.child("loading_policy").value("mode"), "sequential");
    EXPECT_FALSE(terrain.hasChild("profile"));
    EXPECT_FALSE(terrain.hasChild("compositor"));

    MapFrame frame(map);
    EXPECT_EQ(namesOf(frame.imageLayers()), (std::vector<std::string>{"imagery", "plain"}));
    EXPECT_EQ(namesOf(frame.elevationLayers()), (std::vector<std::string>{"srtm", "dem"}));
    EXPECT_EQ(namesOf(frame.modelLayers()), (std::vector<std::string>{"buildings"}));
    EXPECT_EQ(namesOf(frame.terrainMaskLayers()), (std::vector<std::string>{"pit"}));
    // Version 1 gives every image and elevation layer tile-source options, named driver or not.
    EXPECT_EQ(frame.imageLayers()[0]->getDriverName(), "gdal");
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
        const char* element;
        const char* cacheDriver;  // null: no cache
        const char* compositor;   // null: not set
    };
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
            EXPECT_EQ(options.cache()->getConfig().children("driver").size(), 1u);
        }
        const Config terrain = mapNode->getMapNodeOptions().getTerrainOptions().getConfig();
        EXPECT_EQ(terrain.value("compositor"), c.compositor ? c.compositor : "");
        EXPECT_FALSE(terrain.hasChild("layering_technique"));
    }
    // The cache keeps its other settings.
    osg::ref_ptr<MapNode> mapNode = read(write("v1.earth", "<map version=\"1\"><cache><path>c</path></cache></map>"));
    EXPECT_EQ(mapNode->getMap()->getMapOptions().cache()->getConfig().value("path"), "c");
}

TEST_F(EarthFile, VersionTwoLayersEnterTheMapByKindThenInFileOrder)
{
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
    MapFrame frame(map, Map::ENTIRE_MODEL);
    EXPECT_EQ(namesOf(frame.imageLayers()), (std::vector<std::string>{"i1", "i2"}));
    EXPECT_EQ(namesOf(frame.elevationLayers()), (std::vector<std::string>{"e1", "e2", "h1"}));
    EXPECT_EQ(namesOf(frame.modelLayers()), (std::vector<std::string>{"houses"}));
    EXPECT_EQ(namesOf(frame.terrainMaskLayers()), (std::vector<std::string>{"m1"}));

    // Version 2 leaves an image layer without a driver without tile-source options.
    EXPECT_EQ(frame.imageLayers()[0]->getDriverName(), "gdal");
    EXPECT_FALSE(frame.imageLayers()[1]->getImageLayerOptions().driver().isSet());
    EXPECT_EQ(frame.modelLayers()[0]->getModelLayerOptions().driver()->getConfig().value("url"), "houses.osgb");

    HgLayerVector hgLayers;
    map->getHgLayers(hgLayers);
    ASSERT_EQ(hgLayers.size(), 2u);
    EXPECT_EQ(hgLayers[0]->getName(), "first");
    EXPECT_EQ(hgLayers[0]->getDriverName(), "hg");
    EXPECT_EQ(hgLayers[0]->getHgLayerOptions().driver()->getConfig().value("url"), "a.hg");
    EXPECT_TRUE(hgLayers[1]->getHgLayerOptions().name().isSet());
    EXPECT_EQ(hgLayers[1]->getName(), "");

    // One change of the map per layer.
    EXPECT_EQ(map->getDataModelRevision(), 9);
}

TEST_F(EarthFile, FilePathsAreAppendedRelativeToTheEarthFile)
{
    const std::string absolute = dir + "elsewhere";
    const std::string path = write("paths.earth", "<map><options><osg_file_paths>"
                                                  "<url>textures</url><url>../shared/./models</url><url>" +
                                                      absolute + "</url></osg_file_paths></options></map>");
    const auto before = osgDB::getDataFilePathList();
    ASSERT_TRUE(read(path));
    osgDB::FilePathList now = osgDB::getDataFilePathList();
    ASSERT_EQ(now.size(), before.size() + 3);
    std::vector<std::string> added(now.end() - 3, now.end());
    const std::string parent = dir.substr(0, dir.find_last_of('/', dir.size() - 2) + 1);
    EXPECT_EQ(added, (std::vector<std::string>{dir + "textures", parent + "shared/models", absolute}));
    for (const std::string& p : added)
        EXPECT_TRUE(log->has("[osgEarth]  Adding OSG file path " + p)) << p;

    // Reading it again appends them again.
    ASSERT_TRUE(read(path));
    EXPECT_EQ(osgDB::getDataFilePathList().size(), before.size() + 6);
}

TEST_F(EarthFile, BuiltInNamesNeedNoFile)
{
    struct Case {
        const char* name;
        MapOptions::CoordinateSystemType type;
        bool typeSet;
    };
    const Case cases[] = {
        {"__globe.earth", MapOptions::CSTYPE_GEOCENTRIC, false},
        {"__cube.earth", MapOptions::CSTYPE_GEOCENTRIC_CUBE, true},
        {"server:__cube.earth", MapOptions::CSTYPE_GEOCENTRIC_CUBE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(osgDB::fileExists(c.name));
        osg::ref_ptr<MapNode> mapNode = read(c.name);
        ASSERT_TRUE(mapNode);
        const MapOptions& options = mapNode->getMap()->getMapOptions();
        EXPECT_EQ(options.coordSysType().value(), c.type);
        EXPECT_EQ(options.coordSysType().isSet(), c.typeSet);
        EXPECT_TRUE(mapNode->isGeocentric());
        MapFrame frame(mapNode->getMap());
        EXPECT_TRUE(frame.imageLayers().empty());
    }
}

TEST_F(EarthFile, ServerPrefixReadsTheRestOfTheName)
{
    const std::string path = write("served.earth", "<map name=\"served\"/>");
    osg::ref_ptr<MapNode> mapNode = read("server:" + path);
    ASSERT_TRUE(mapNode);
    EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), "served");

    ReaderWriter::ReadResult r = earthReader()->readNode("server:" + dir + "missing.earth", nullptr);
    EXPECT_EQ(r.status(), ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
}

TEST_F(EarthFile, TheMapElementIsTakenBeforeTheEarthElement)
{
    struct Case {
        const char* text;
        const char* name;  // null: loaded without a node
    };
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
        auto* mapNode = dynamic_cast<MapNode*>(r.getNode());
        EXPECT_EQ(mapNode != nullptr, c.name != nullptr);
        if (mapNode && c.name) {
            EXPECT_EQ(mapNode->getMap()->getMapOptions().name().value(), c.name);
        }
    }
}

TEST_F(EarthFile, UnreadableFilesAndBrokenXmlAreReadingErrors)
{
    struct Case {
        const char* label;
        std::string path;
        ReaderWriter::ReadResult::ReadStatus status;
    };
    const Case cases[] = {
        {"missing file", dir + "none.earth", ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"a folder", folder("folder.earth"), ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"text without elements", write("text.earth", "just words"), ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"a tag that is no name", write("tag.earth", "<1map version=\"2\"></1map>"),
         ReaderWriter::ReadResult::ERROR_IN_READING_FILE},
        {"another extension", write("map.xml", "<map/>"), ReaderWriter::ReadResult::FILE_NOT_HANDLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(earthReader()->readNode(c.path, nullptr).status(), c.status);
        EXPECT_FALSE(osgDB::readRefNodeFile(c.path));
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
    osg::ref_ptr<MapNode> mapNode = read("__globe.earth");
    ASSERT_TRUE(mapNode);
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    plain->addChild(new osg::Node);
    // A map node the traversal may not enter is no map node to write.
    osg::ref_ptr<osg::Group> hidden = new osg::Group;
    osg::ref_ptr<MapNode> masked = new MapNode;
    masked->setNodeMask(0);
    hidden->addChild(masked.get());

    struct Case {
        const char* label;
        const osg::Node* node;
        std::string path;
        ReaderWriter::WriteResult::WriteStatus status;
    };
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
        EXPECT_EQ(server.requestCount("/maps/world.earth"), requests + 1);

        const osgDB::FilePathList& paths = osgDB::getDataFilePathList();
        ASSERT_EQ(paths.size(), before + 2);
        EXPECT_EQ(paths[before], server.url("/maps/tiles"));
        EXPECT_EQ(paths[before + 1], server.url("/models"));
    }

    // A missing document is a reading error.
    EXPECT_EQ(earthReader()->readNode(server.url("/maps/none.earth"), nullptr).status(),
              ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
}

}  // namespace

/*
 * Checks how the map model reads and writes its options and keeps its layers: MapOptions,
 * MapNodeOptions and layer options parsed from Config trees and written back, MapFrame copies of
 * chosen parts of a Map that stay fixed until sync, the per-kind layer bounds taken from
 * MapSettings, and MapNode lookup and copying. The element helper builds the small Config trees
 * the tests feed in, and fullMap builds a map with two layers of each kind. Tests that change the
 * map settings first create a ScopedSettings over getMapSettings and setMapSettings, and the bound
 * test catches warnings with ScopedEarthLog so it can compare the exact lines.
 */
#include <osgEarth/MapFrame>
#include <osgEarth/MapNode>
#include <osgEarth/MapSettings>

#include "support/EarthLog.h"
#include "support/MapLayers.h"
#include "support/ScopedSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace osgEarth;

namespace {

// Builds a Config named key with one child per pair, added in the order given.
Config element(const std::string& key, std::initializer_list<std::pair<const char*, const char*>> values)
{
    Config conf(key);
    for (const auto& [k, v] : values)
        conf.add(k, v);
    return conf;
}

TEST(MapOptions, CoordinateSystemTypeIsReadAndWrittenByText)
{
    // The numeric values of the enum are pinned here.
    EXPECT_EQ(MapOptions::CSTYPE_GEOCENTRIC, 0);
    EXPECT_EQ(MapOptions::CSTYPE_GEOCENTRIC_CUBE, 1);
    EXPECT_EQ(MapOptions::CSTYPE_PROJECTED, 2);
    struct Case {
        const char* text;
        bool set;
        MapOptions::CoordinateSystemType type;
        const char* written;  // "" when not written
        bool geocentric;
    };
    // "globe" and "round" are read as geocentric and "flat" as projected; matching is case
    // sensitive, so "Flat" stays unset and falls back to the geocentric default.
    const Case cases[] = {
        {"geocentric", true, MapOptions::CSTYPE_GEOCENTRIC, "geocentric", true},
        {"globe", true, MapOptions::CSTYPE_GEOCENTRIC, "geocentric", true},
        {"round", true, MapOptions::CSTYPE_GEOCENTRIC, "geocentric", true},
        {"cube", true, MapOptions::CSTYPE_GEOCENTRIC_CUBE, "cube", true},
        {"projected", true, MapOptions::CSTYPE_PROJECTED, "projected", false},
        {"flat", true, MapOptions::CSTYPE_PROJECTED, "projected", false},
        {"Flat", false, MapOptions::CSTYPE_GEOCENTRIC, "", true},
        {"", false, MapOptions::CSTYPE_GEOCENTRIC, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MapOptions options(element("options", {{"name", "n"}, {"type", c.text}}));
        EXPECT_EQ(options.coordSysType().isSet(), c.set);
        EXPECT_EQ(options.coordSysType().value(), c.type);
        EXPECT_EQ(options.name().value(), "n");
        const Config written = options.getConfig();
        // Checking the first character skips the written check for cases whose expected text is
        // empty.
        if (*c.written) {
            EXPECT_EQ(written.value("type"), c.written);
        }
        osg::ref_ptr<Map> map = new Map(options);
        // A cube map also counts as geocentric, and a projected one does not.
        EXPECT_EQ(map->isGeocentric(), c.geocentric);
        EXPECT_EQ(map->getMapOptions().name().value(), "n");
    }
}

TEST(MapNodeOptions, TerrainOptionsLiveInTheTerrainElement)
{
    Config conf("options");
    conf.add("cache_only", "yes");
    conf.add(element("proxy", {{"host", "p"}}));
    conf.add(element("terrain", {{"driver", "mp"}, {"vertical_scale", "3"}}));
    // Braces are needed: with parentheses this line would declare a function named options instead
    // of an object.
    MapNodeOptions options{ConfigOptions(conf)};
    // "yes" is read as true, and the value is written back as "true" below.
    EXPECT_TRUE(options.cacheOnly().isSetTo(true));
    EXPECT_EQ(options.proxySettings()->value("host"), "p");
    EXPECT_EQ(options.getTerrainOptions().getDriver(), "mp");
    EXPECT_EQ(options.getTerrainOptions().verticalScale().value(), 3.0f);

    // After the replacement the written config must hold exactly one terrain element, the new one.
    options.setTerrainOptions(ConfigOptions(element("terrain", {{"driver", "other"}})));
    const Config written = options.getConfig();
    EXPECT_EQ(written.value("cache_only"), "true");
    EXPECT_EQ(written.children("terrain").size(), 1u);
    EXPECT_EQ(written.child("terrain").value("driver"), "other");
    // Reading the written config again gives back the new driver.
    EXPECT_EQ(MapNodeOptions{ConfigOptions(written)}.getTerrainOptions().getDriver(), "other");

    // Default options write no terrain element, and cacheOnly reads false.
    EXPECT_FALSE(MapNodeOptions().getConfig().hasChild("terrain"));
    EXPECT_FALSE(MapNodeOptions().cacheOnly().value());
}

TEST(LayerOptions, NameAndDriverComeFromTheElementAndGoBack)
{
    const Config conf = element("image", {{"name", "sat"}, {"driver", "google"}, {"url", "u"}});
    ImageLayerOptions options(conf);
    EXPECT_EQ(options.name().value(), "sat");
    ASSERT_TRUE(options.driver().isSet());
    // The driver options keep the whole element, so url passes through to the driver config.
    EXPECT_EQ(options.driver()->getDriver(), "google");
    EXPECT_EQ(options.driver()->getConfig().value("url"), "u");

    osg::ref_ptr<ImageLayer> layer = new ImageLayer(options);
    EXPECT_EQ(layer->getName(), "sat");
    EXPECT_EQ(layer->getDriverName(), "google");

    // Without a driver value there are no driver options; a name set empty is still set.
    ModelLayerOptions unnamed(element("model", {{"url", "m"}}));
    EXPECT_FALSE(unnamed.driver().isSet());
    EXPECT_FALSE(unnamed.name().isSet());
    // Assigning an empty name still marks it set, and getConfig then writes a name child.
    unnamed.name() = "";
    EXPECT_TRUE(unnamed.name().isSet());
    EXPECT_TRUE(unnamed.getConfig().hasChild("name"));

    MaskLayerOptions mask("hole", MaskSourceOptions(ConfigOptions(element("mask", {{"driver", "feature_geom"}}))));
    const Config written = mask.getConfig();
    EXPECT_EQ(written.value("name"), "hole");
    // The mask's driver is written into the mask element next to its name.
    EXPECT_EQ(written.value("driver"), "feature_geom");
}

// A map with two layers of every kind.
osg::ref_ptr<Map> fullMap()
{
    osg::ref_ptr<Map> map = new Map();
    // Each kind gets a then b in that order; the ten additions account for revision 10 in the test
    // below.
    for (const char* name : {"a", "b"}) {
        map->addImageLayer(new ImageLayer(ImageLayerOptions(element("image", {{"name", name}}))));
        map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(element("elevation", {{"name", name}}))));
        map->addModelLayer(new ModelLayer(ModelLayerOptions(element("model", {{"name", name}}))));
        map->addTerrainMaskLayer(new MaskLayer(MaskLayerOptions(element("mask", {{"name", name}}))));
        map->addHgLayer(new HgLayer(HgLayerOptions(element("hglayer", {{"name", name}}))));
    }
    return map;
}

TEST(MapFrame, CopiesTheLayersOfItsParts)
{
    // The parts are bit flags; in the table TERRAIN_LAYERS yields images and elevations, and
    // ENTIRE_MODEL yields all four lists a frame holds.
    EXPECT_EQ(Map::IMAGE_LAYERS, 1);
    EXPECT_EQ(Map::ELEVATION_LAYERS, 2);
    EXPECT_EQ(Map::MODEL_LAYERS, 4);
    EXPECT_EQ(Map::MASK_LAYERS, 8);
    osg::ref_ptr<Map> map = fullMap();
    // Adding null is expected to change nothing: the revision stays at 10, for 2 layers of each of
    // 5 kinds.
    map->addImageLayer(nullptr);
    EXPECT_EQ(map->getDataModelRevision(), 10);

    struct Case {
        Map::ModelParts parts;
        size_t images, elevations, models, masks;
    };
    const Case cases[] = {
        {Map::IMAGE_LAYERS, 2, 0, 0, 0},   {Map::ELEVATION_LAYERS, 0, 2, 0, 0}, {Map::MODEL_LAYERS, 0, 0, 2, 0},
        {Map::MASK_LAYERS, 0, 0, 0, 2},    {Map::TERRAIN_LAYERS, 2, 2, 0, 0},   {Map::ENTIRE_MODEL, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        MapFrame frame(map.get(), c.parts);
        EXPECT_EQ(frame.imageLayers().size(), c.images);
        EXPECT_EQ(frame.elevationLayers().size(), c.elevations);
        EXPECT_EQ(frame.modelLayers().size(), c.models);
        EXPECT_EQ(frame.terrainMaskLayers().size(), c.masks);
        // Every frame reports the map's revision, whatever parts it copies.
        EXPECT_EQ(frame.getRevision(), 10);
    }

    MapFrame frame(map.get());
    // sync returns false when the frame already matches the map's revision.
    EXPECT_FALSE(frame.sync());
    map->addModelLayer(new ModelLayer(ModelLayerOptions(element("model", {{"name", "c"}}))));
    EXPECT_EQ(frame.modelLayers().size(), 2u) << "a frame keeps its copy until it syncs";
    EXPECT_TRUE(frame.needsSync());
    EXPECT_TRUE(frame.sync());
    ASSERT_EQ(frame.modelLayers().size(), 3u);
    EXPECT_EQ(frame.modelLayers()[2]->getName(), "c");

    HgLayerVector hg;
    // getHgLayers returns the revision, now 11 after model layer c was added.
    EXPECT_EQ(map->getHgLayers(hg), 11);
    ASSERT_EQ(hg.size(), 2u);
    EXPECT_EQ(hg[1]->getName(), "b");

    // Dropping the only reference destroys the map; the frame does not keep it alive, so it
    // reports invalid, cannot sync, and keeps its last copy.
    map = nullptr;
    EXPECT_FALSE(frame.isValid());
    EXPECT_FALSE(frame.sync());
    EXPECT_EQ(frame.modelLayers().size(), 3u);
}

TEST(MapFrame, SyncsWhileAnotherThreadAddsLayers)
{
    osg::ref_ptr<Map> map = new Map();
    constexpr int kLayers = 200;
    // The default bound of 128 image layers is below 200, so it is raised first; otherwise later
    // layers would be left out and the loop below would never end.
    skyvue::test::ScopedSettings<MapSettings> settings(getMapSettings, setMapSettings);
    setMapSettings(MapSettings{kLayers});
    std::thread writer([&] {
        for (int i = 0; i < kLayers; ++i)
            map->addImageLayer(new ImageLayer(ImageLayerOptions(element("image", {{"name", "x"}}))));
    });
    MapFrame frame(map.get(), Map::IMAGE_LAYERS);
    size_t seen = 0;
    // Starting from an empty map with only image additions, each addition raises the revision by
    // one, so the size of a whole copy equals its revision.
    while (seen < kLayers) {
        frame.sync();
        // A copy is always whole: its length matches its revision.
        EXPECT_EQ(frame.imageLayers().size(), static_cast<size_t>(frame.getRevision()));
        seen = frame.imageLayers().size();
    }
    writer.join();
}

// A map built by code holds at most the settings' number of image layers, and of layers of each
// other kind; the first layer left out is named once, a layer taken out makes room again, and an
// image bound leaves out no layer of another kind.
TEST(Map, HoldsAtMostItsBoundsOfLayersAndNamesTheFirstLeftOut)
{
    skyvue::test::ScopedSettings<MapSettings> settings(getMapSettings, setMapSettings);
    EXPECT_EQ(MapSettings().maxLayers, 128u);
    // Collects the warning lines written while this test runs.
    skyvue::test::ScopedEarthLog log(osg::WARN);
    const auto image = [](const char* name) { return new ImageLayer(ImageLayerOptions(element("image", {{"name", name}}))); };

    osg::ref_ptr<Map> byDefault = new Map();
    // Only the first 128 of the 3000 layers are kept, and one warning names i128, the first left
    // out.
    for (int i = 0; i < 3000; ++i)
        byDefault->addImageLayer(image(("i" + std::to_string(i)).c_str()));
    ImageLayerVector images;
    byDefault->getImageLayers(images);
    ASSERT_EQ(images.size(), 128u);
    EXPECT_EQ(images.back()->getName(), "i127");
    EXPECT_EQ(log->lines(), std::vector<std::string>{
        "[osgEarth]* [Map] The map holds 128 image layers, the most a map takes (SKYVUE_MAP_MAX_LAYERS): image layer "
        "\"i128\" and any image layer added after it are left out"});

    log->clear();
    setMapSettings(MapSettings{3});
    osg::ref_ptr<Map> map = new Map();
    // Layers of the other kinds before, between and after the image layers, past the bound too.
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(element("elevation", {{"name", "e1"}}))));
    osg::ref_ptr<ImageLayer> first = image("a");
    map->addImageLayer(first.get());
    map->addModelLayer(new ModelLayer(ModelLayerOptions(element("model", {{"name", "m1"}}))));
    map->addImageLayer(image("b"));
    map->addImageLayer(image("c"));
    // Three image layers exactly fill the bound, so no warning is written yet.
    EXPECT_TRUE(log->lines().empty());
    const Revision full = map->getDataModelRevision();
    // Re-adding a layer the map already holds is not reported; the warning below names d, the
    // first new layer left out, and none of these three calls changes the revision.
    map->addImageLayer(first.get());
    map->addImageLayer(image("d"));
    map->addImageLayer(image("e"));
    EXPECT_EQ(map->getDataModelRevision(), full) << "nothing left out changes the map";
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(element("elevation", {{"name", "e2"}}))));
    map->addModelLayer(new ModelLayer(ModelLayerOptions(element("model", {{"name", "m2"}}))));
    map->addHgLayer(new HgLayer(HgLayerOptions(element("hglayer", {{"name", "h1"}}))));
    map->addTerrainMaskLayer(new MaskLayer(MaskLayerOptions(element("mask", {{"name", "k1"}}))));
    // Each of the four other-kind layers raises the revision by one, which shows the image bound
    // leaves them alone.
    EXPECT_EQ(map->getDataModelRevision(), full + 4);

    // layerNames lists kinds in the order image, elevation, model, hglayer, mask, and each kind in
    // the order it was added.
    EXPECT_EQ(skyvue::test::layerNames(map.get()), (std::vector<std::string>{"image:a", "image:b", "image:c", "elevation:e1", "elevation:e2",
                                              "model:m1", "model:m2", "hglayer:h1", "mask:k1"}));
    EXPECT_EQ(log->lines(), std::vector<std::string>{
        "[osgEarth]* [Map] The map holds 3 image layers, the most a map takes (SKYVUE_MAP_MAX_LAYERS): image layer "
        "\"d\" and any image layer added after it are left out"});

    // Removing a frees a slot, so f is kept and comes last.
    map->removeImageLayer(first.get());
    map->addImageLayer(image("f"));
    map->getImageLayers(images);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images.back()->getName(), "f");

    // The other kinds have a bound of their own, each kind apart.
    log->clear();
    MapSettings few;
    // maxLayers keeps its default here, so only the elevation layers reach a bound.
    few.maxOtherLayers = 2;
    setMapSettings(few);
    osg::ref_ptr<Map> heights = new Map();
    for (const char* name : {"e1", "e2", "e3"})
        heights->addElevationLayer(new ElevationLayer(ElevationLayerOptions(element("elevation", {{"name", name}}))));
    heights->addModelLayer(new ModelLayer(ModelLayerOptions(element("model", {{"name", "m1"}}))));
    heights->addImageLayer(image("a"));
    // m1 is kept even though two elevation layers are already held, because each kind is counted
    // on its own.
    EXPECT_EQ(skyvue::test::layerNames(heights.get()),
              (std::vector<std::string>{"image:a", "elevation:e1", "elevation:e2", "model:m1"}));
    EXPECT_EQ(log->lines(), std::vector<std::string>{
        "[osgEarth]* [Map] The map holds 2 elevation layers, the most a map takes (SKYVUE_MAP_MAX_OTHER_LAYERS): "
        "elevation layer \"e3\" and any elevation layer added after it are left out"});
}

TEST(MapNode, FoundAtOrBelowAGraphWithinTheTraversalMask)
{
    osg::ref_ptr<osg::Group> root = new osg::Group();
    osg::ref_ptr<osg::Group> hidden = new osg::Group();
    osg::ref_ptr<osg::Group> shown = new osg::Group();
    osg::ref_ptr<MapNode> first = new MapNode();
    osg::ref_ptr<MapNode> second = new MapNode();
    root->addChild(hidden.get());
    root->addChild(shown.get());
    // With traversal mask 0x1 this branch is skipped, because 0x2 & 0x1 is 0; with ~0u it is
    // searched, and as the first child it yields first.
    hidden->setNodeMask(0x2);
    hidden->addChild(first.get());
    shown->addChild(second.get());
    osg::ref_ptr<osg::Node> leaf = new osg::Node();
    second->addChild(leaf.get());

    EXPECT_EQ(MapNode::findMapNode(root.get(), ~0u), first.get());
    EXPECT_EQ(MapNode::findMapNode(root.get(), 0x1), second.get());
    // Nothing lies below leaf, so the search goes upward and finds second.
    EXPECT_EQ(MapNode::findMapNode(leaf.get(), ~0u), second.get()) << "then above";
    EXPECT_EQ(MapNode::findMapNode(shown.get(), 0x1), second.get());
    // hidden's own mask excludes it from a 0x1 search, and no map node lies above it.
    EXPECT_EQ(MapNode::findMapNode(hidden.get(), 0x1), nullptr);
    EXPECT_EQ(MapNode::findMapNode(nullptr, ~0u), nullptr);
    // The one-argument form keeps looking upwards only.
    EXPECT_EQ(MapNode::findMapNode(root.get()), nullptr);
}

TEST(MapNode, KeepsItsOptionsAndExternalConfiguration)
{
    Config conf("options");
    conf.add("cache_only", "true");
    osg::ref_ptr<Map> map = new Map();
    osg::ref_ptr<MapNode> node = new MapNode(map.get(), MapNodeOptions(ConfigOptions(conf)));
    EXPECT_EQ(node->getMap(), map.get());
    EXPECT_TRUE(node->getMapNodeOptions().cacheOnly().isSetTo(true));
    EXPECT_TRUE(node->externalConfig().empty());
    node->externalConfig().add("sky", "simple");
    // The copy shares the map and keeps both the options and the external config.
    osg::ref_ptr<MapNode> copy = new MapNode(*node);
    EXPECT_EQ(copy->getMap(), map.get());
    EXPECT_EQ(copy->externalConfig().value("sky"), "simple");
    EXPECT_TRUE(copy->getMapNodeOptions().cacheOnly().isSetTo(true));
}

}  // namespace

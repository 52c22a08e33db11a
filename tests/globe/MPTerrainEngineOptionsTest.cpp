/*
 * Tests how MPTerrainEngineOptions reads, writes and merges its configuration. Defaults answer
 * through get() but write none of their keys, and a single set option writes only its own. Each
 * key's text is either read and written back normalised or left as it came. A full set of values
 * survives a trip through Config and XML, and merging replaces only the keys present. kKeys lists
 * the keys the options own and is shared by the checks of what getConfig writes.
 */
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"

#include <gtest/gtest.h>

#include <osgEarth/XmlUtils>

#include <map>
#include <sstream>

using namespace osgEarth;
using osgEarth::Drivers::MPTerrainEngine::MPTerrainEngineOptions;
using osgEarth::Symbology::Color;

namespace {

// The ten keys these options own; recalculatenormals alone has no underscore.
const char* const kKeys[] = {"skirt_ratio",         "quick_release_gl_objects", "lod_fall_off",
                             "normalize_edges",     "tile_pixel_size",          "range_mode",
                             "premultiplied_alpha", "color",                    "incremental_update",
                             "recalculatenormals"};

// Builds options from key-value pairs the way a terrain element of an earth file would supply
// them.
MPTerrainEngineOptions fromPairs(std::initializer_list<std::pair<std::string, std::string>> pairs)
{
    Config conf("terrain");
    for (const auto& p : pairs)
        conf.add(p.first, p.second);
    return MPTerrainEngineOptions(ConfigOptions(conf));
}

}  // namespace

// Default values come from get() while isSet stays false, so getConfig writes only the driver.
TEST(MPTerrainEngineOptions, DefaultsAreUnsetAndWriteNoneOfTheKeys)
{
    const MPTerrainEngineOptions options;
    EXPECT_EQ(options.getDriver(), "mp");
    EXPECT_FLOAT_EQ(options.skirtRatio().get(), 0.05f);
    EXPECT_TRUE(options.quickReleaseGLObjects().get());
    EXPECT_FLOAT_EQ(options.lodFallOff().get(), 0.0f);
    EXPECT_FALSE(options.normalizeEdges().get());
    EXPECT_FLOAT_EQ(options.tilePixelSize().get(), 256.0f);
    EXPECT_EQ(options.rangeMode().get(), osg::LOD::DISTANCE_FROM_EYE_POINT);
    EXPECT_FALSE(options.premultipliedAlpha().get());
    EXPECT_EQ(options.color().get(), Color(1, 1, 1, 1));
    EXPECT_FALSE(options.incrementalUpdate().get());
    EXPECT_FALSE(options.recalculateNormals().get());

    const Config conf = options.getConfig();
    EXPECT_EQ(conf.value("driver"), "mp");
    for (const char* key : kKeys)
        EXPECT_FALSE(conf.hasChild(key)) << key;

    MPTerrainEngineOptions one;
    one.recalculateNormals() = true;
    const Config written = one.getConfig();
    for (const char* key : kKeys)
        EXPECT_EQ(written.hasChild(key), std::string(key) == "recalculatenormals") << key;
    EXPECT_EQ(written.value("recalculatenormals"), "true");
}

// Each case gives a key, its text, whether the text sets the option and, if so, the normalised
// text written back.
TEST(MPTerrainEngineOptions, EdgeCasesOfReading)
{
    struct Case
    {
        const char* key;
        const char* text;
        bool set;  // whether the text sets the option
        const char* written;  // what getConfig writes back when set
    };
    // range_mode takes only the upper-case names, not lower case and not "1", even though
    // PIXEL_SIZE_ON_SCREEN equals 1; a colour without alpha is written back with ff appended and
    // in lower case.
    const Case cases[] = {
        {"range_mode", "PIXEL_SIZE_ON_SCREEN", true, "PIXEL_SIZE_ON_SCREEN"},
        {"range_mode", "DISTANCE_FROM_EYE_POINT", true, "DISTANCE_FROM_EYE_POINT"},
        {"range_mode", "pixel_size_on_screen", false, ""},
        {"range_mode", "1", false, ""},
        {"skirt_ratio", "0.1", true, "0.1"},
        {"skirt_ratio", " 0 ", true, "0"},
        {"skirt_ratio", "-0.5", true, "-0.5"},
        {"skirt_ratio", "wide", false, ""},
        {"tile_pixel_size", "512", true, "512"},
        {"normalize_edges", "yes", true, "true"},
        {"normalize_edges", "TRUE", true, "true"},
        {"quick_release_gl_objects", "off", true, "false"},
        {"quick_release_gl_objects", "sometimes", false, ""},
        {"recalculatenormals", "1", true, "true"},
        {"recalculate_normals", "true", false, ""},  // the one key without an underscore
        {"color", "#ff000080", true, "#ff000080"},
        {"color", "#00FF00", true, "#00ff00ff"},
        {"color", "red", false, ""},
    };
    using IsSet = bool (*)(const MPTerrainEngineOptions&);
    // recalculate_normals maps to the same member as recalculatenormals, to show that the
    // underscored spelling leaves it unset.
    const std::map<std::string, IsSet> isSet = {
        {"range_mode", [](const MPTerrainEngineOptions& o) { return o.rangeMode().isSet(); }},
        {"skirt_ratio", [](const MPTerrainEngineOptions& o) { return o.skirtRatio().isSet(); }},
        {"tile_pixel_size", [](const MPTerrainEngineOptions& o) { return o.tilePixelSize().isSet(); }},
        {"normalize_edges", [](const MPTerrainEngineOptions& o) { return o.normalizeEdges().isSet(); }},
        {"quick_release_gl_objects", [](const MPTerrainEngineOptions& o) { return o.quickReleaseGLObjects().isSet(); }},
        {"recalculatenormals", [](const MPTerrainEngineOptions& o) { return o.recalculateNormals().isSet(); }},
        {"recalculate_normals", [](const MPTerrainEngineOptions& o) { return o.recalculateNormals().isSet(); }},
        {"color", [](const MPTerrainEngineOptions& o) { return o.color().isSet(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.text + "'");
        const MPTerrainEngineOptions options = fromPairs({{c.key, c.text}});
        EXPECT_EQ(isSet.at(c.key)(options), c.set);
        // A set option replaces the text it was read from; an unset one leaves the text as it came.
        const Config written = options.getConfig();
        // Exactly one child per key: writing a set option replaces the text rather than adding a
        // second entry.
        ASSERT_EQ(written.children(c.key).size(), 1u);
        EXPECT_EQ(written.value(c.key), c.set ? c.written : c.text);
    }
    EXPECT_EQ(fromPairs({{"range_mode", "PIXEL_SIZE_ON_SCREEN"}}).rangeMode().get(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
    EXPECT_EQ(static_cast<int>(osg::LOD::PIXEL_SIZE_ON_SCREEN), 1);
    EXPECT_FALSE(fromPairs({{"range_mode", "pixel_size_on_screen"}}).rangeMode().isSet());
    const Color half = fromPairs({{"color", "#ff000080"}}).color().get();
    EXPECT_FLOAT_EQ(half.r(), 1.0f);
    // An alpha of 0x80 is 128, so the colour's alpha reads back as 128/255.
    EXPECT_NEAR(half.a(), 128.0f / 255.0f, 1e-6);
}

// Every option, including verticalScale and firstLOD, is set, stored as XML, loaded again and
// compared with the values it started from.
TEST(MPTerrainEngineOptions, EveryKeyRoundTripsThroughConfigAndXml)
{
    MPTerrainEngineOptions options;
    options.skirtRatio() = 0.25f;
    options.quickReleaseGLObjects() = false;
    options.lodFallOff() = 1.5f;
    options.normalizeEdges() = true;
    options.tilePixelSize() = 128.0f;
    options.rangeMode() = osg::LOD::PIXEL_SIZE_ON_SCREEN;
    options.premultipliedAlpha() = true;
    options.color() = Color(0.2f, 0.4f, 0.6f, 1.0f);
    options.incrementalUpdate() = true;
    options.recalculateNormals() = true;
    options.verticalScale() = 2.0f;
    options.firstLOD() = 1u;

    // Through the XML an earth file would hold.
    Config terrain = options.getConfig();
    // Renamed to "terrain" so the loaded document can be searched for that child, as in an earth
    // file.
    terrain.setKey("terrain");
    std::stringstream xml;
    osg::ref_ptr<XmlDocument>(new XmlDocument(terrain))->store(xml);
    osg::ref_ptr<XmlDocument> doc = XmlDocument::load(xml);
    ASSERT_TRUE(doc.valid());
    const MPTerrainEngineOptions back{ConfigOptions(doc->getConfig().child("terrain"))};

    EXPECT_TRUE(back.skirtRatio().isSetTo(0.25f));
    EXPECT_TRUE(back.quickReleaseGLObjects().isSetTo(false));
    EXPECT_TRUE(back.lodFallOff().isSetTo(1.5f));
    EXPECT_TRUE(back.normalizeEdges().isSetTo(true));
    EXPECT_TRUE(back.tilePixelSize().isSetTo(128.0f));
    EXPECT_TRUE(back.rangeMode().isSetTo(osg::LOD::PIXEL_SIZE_ON_SCREEN));
    EXPECT_TRUE(back.premultipliedAlpha().isSetTo(true));
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, which are 33, 66 and 99 in hex, with alpha ff.
    EXPECT_EQ(back.color().get().toHTML(), "#336699ff");
    EXPECT_TRUE(back.incrementalUpdate().isSetTo(true));
    EXPECT_TRUE(back.recalculateNormals().isSetTo(true));
    EXPECT_TRUE(back.verticalScale().isSetTo(2.0f));
    EXPECT_TRUE(back.firstLOD().isSetTo(1u));
    EXPECT_EQ(back.getDriver(), "mp");

    const Config again = back.getConfig();
    // Writing the read-back options gives the same text for every owned key as writing the
    // originals.
    for (const char* key : kKeys)
        EXPECT_EQ(again.value(key), options.getConfig().value(key)) << key;
}

// Merging map terrain options replaces keys present there, keeps the engine's other values, and
// keeps keys no member reads.
TEST(MPTerrainEngineOptions, MergeReplacesPresentKeysAndKeepsTheRest)
{
    MPTerrainEngineOptions engine;  // as the engine node holds it: from an empty configuration
    engine.skirtRatio() = 0.2f;
    engine.tilePixelSize() = 64.0f;

    Config mapTerrain("terrain");
    mapTerrain.add("driver", "mp");
    mapTerrain.add("skirt_ratio", "0.3");
    mapTerrain.add("incremental_update", "true");
    mapTerrain.add("min_tile_range_factor", "8");
    mapTerrain.add("loading_policy", "sequential");  // a key without a member stays in the configuration
    engine.merge(TerrainOptions(ConfigOptions(mapTerrain)));

    EXPECT_FLOAT_EQ(engine.skirtRatio().get(), 0.3f);
    // tile_pixel_size is absent from the map's terrain, so the engine's 64 stays.
    EXPECT_FLOAT_EQ(engine.tilePixelSize().get(), 64.0f);
    EXPECT_TRUE(engine.incrementalUpdate().get());
    EXPECT_FLOAT_EQ(engine.minTileRangeFactor().get(), 8.0f);
    EXPECT_EQ(engine.getConfig().value("loading_policy"), "sequential");
    // The merged skirt_ratio is written once, replacing the engine's own entry rather than adding
    // to it.
    EXPECT_EQ(engine.getConfig().children("skirt_ratio").size(), 1u);
}

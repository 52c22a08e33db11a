/*
 * Checks the defaults and config keys of terrain options, and the HTML colour forms a Color reads
 * and writes. The sample ratio is read under both its older key and its current one. Text that is
 * not a number leaves the default, and unset options write no config children.
 */
#include <osgEarth/TerrainOptions>
#include <osgEarthSymbology/Color>

#include <gtest/gtest.h>

using namespace osgEarth;
using osgEarth::Symbology::Color;

TEST(TerrainOptions, KeysDefaultsAndTheOlderSampleRatioName)
{
    const TerrainOptions defaults;
    EXPECT_FLOAT_EQ(defaults.verticalScale().get(), 1.0f);
    EXPECT_FLOAT_EQ(defaults.verticalOffset().get(), 0.0f);
    EXPECT_FLOAT_EQ(defaults.heightFieldSampleRatio().get(), 1.0f);
    EXPECT_FLOAT_EQ(defaults.minTileRangeFactor().get(), 6.0f);
    EXPECT_EQ(defaults.firstLOD().get(), 0u);
    EXPECT_FALSE(defaults.minLOD().isSet());
    EXPECT_FALSE(defaults.enableBlending().get());
    EXPECT_TRUE(defaults.enableMercatorFastPath().get());
    EXPECT_TRUE(defaults.clusterCulling().get());
    EXPECT_EQ(defaults.primaryTraversalMask().get(), 0xFFFFFFFFu);
    // Nothing is set by default, so the written config has no children.
    EXPECT_TRUE(defaults.getConfig().children().empty());

    struct Case
    {
        const char* key;
        const char* text;
        float sampleRatio;
    };
    // Both keys set the same option. "none" is not a number, so the ratio stays at its default of
    // 1.
    const Case cases[] = {
        {"sample_ratio", "0.5", 0.5f},
        {"heightfield_sample_ratio", "0.25", 0.25f},
        {"sample_ratio", "none", 1.0f},
    };
    for (const Case& c : cases)
    {
        Config conf("terrain");
        conf.add(c.key, c.text);
        EXPECT_FLOAT_EQ(TerrainOptions(ConfigOptions(conf)).heightFieldSampleRatio().get(), c.sampleRatio) << c.key;
    }

    Config conf("terrain");
    conf.add("driver", "mp");
    conf.add("vertical_scale", "2");
    conf.add("first_lod", "1");
    conf.add("min_lod", "4");
    conf.add("blending", "true");
    conf.add("primary_traversal_mask", "4");
    conf.add("compositor", "multipass");
    const TerrainOptions read{ConfigOptions(conf)};
    EXPECT_EQ(read.getDriver(), "mp");
    EXPECT_TRUE(read.verticalScale().isSetTo(2.0f));
    EXPECT_TRUE(read.firstLOD().isSetTo(1u));
    EXPECT_TRUE(read.minLOD().isSetTo(4u));
    EXPECT_TRUE(read.enableBlending().isSetTo(true));
    EXPECT_TRUE(read.primaryTraversalMask().isSetTo(4u));
    // compositor has no accessor checked here, yet it is written back out unchanged.
    EXPECT_EQ(read.getConfig().value("compositor"), "multipass");
}

TEST(Color, HtmlForms)
{
    struct Case
    {
        std::string html;
        Color color;
        std::string written;
    };
    // Six or eight hex digits are read with or without '#' and surrounding spaces. Other text,
    // such as a colour name, five digits or a bad digit, gives opaque black. Output in these cases
    // has eight lower-case digits ending in alpha.
    const Case cases[] = {
        {"#ff0000", Color(1, 0, 0, 1), "#ff0000ff"},
        {"#FF000080", Color(1, 0, 0, 128.0f / 255.0f), "#ff000080"},
        {"00ff00", Color(0, 1, 0, 1), "#00ff00ff"},
        {" #336699 ", Color(0.2f, 0.4f, 0.6f, 1), "#336699ff"},
        {"white", Color(0, 0, 0, 1), "#000000ff"},
        {"#12345", Color(0, 0, 0, 1), "#000000ff"},
        {"#gg0000", Color(0, 0, 0, 1), "#000000ff"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.html);
        const Color color(c.html);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(color[i], c.color[i], 1e-6);
        EXPECT_EQ(color.toHTML(), c.written);
    }
    // Each channel is clamped to 0..1 and then rounded: 2 gives ff, -1 gives 00, and 0.5 × 255 =
    // 127.5 rounds to 128, hex 80.
    EXPECT_EQ(Color(2.0f, -1.0f, 0.5f, 1.0f).toHTML(), "#ff0080ff");  // clamped, rounded
    // A default Color is opaque white.
    EXPECT_EQ(Color().toHTML(), "#ffffffff");
}

/*
 * Tests the simple sky driver from its options to rendered pixels: it checks how options are
 * parsed, written back and merged, and how the plugin is found through the osgDB registry and the
 * sky factory. It also checks what a freshly built node exposes: light, radii, scattering
 * uniforms, lighting program, star field and moon texture, and how date and time then move its
 * sun, moon and stars. A few small helpers build options and nodes and read back stars and
 * uniforms for every test. Tests that change shared process state (an environment variable, the
 * osgDB data path list, the log) scope or undo each change so later cases start from defaults. The
 * last two tests draw through SkyRender's viewer and judge the centre pixel.
 */
#include "globe_drivers/sky_simple/SimpleSkyDriver.h"
#include "globe_drivers/sky_simple/SimpleSkyNode.h"
#include "globe_drivers/sky_simple/SkyStars.h"

#include "SkyRender.h"
#include "support/EarthLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>
#include <osgEarth/Notify>
#include <osgEarth/PhongLightingEffect>
#include <osgEarth/VirtualProgram>

#include <osg/Geode>
#include <osg/Texture2D>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <fstream>
#include <mutex>

using namespace osgEarth;
using namespace osgEarth::Drivers::SimpleSky;
using skyvue::test::ScopedEnv;
using skyvue::test::sky::SkyRender;
using skyvue::test::sky::channel;
using skyvue::test::sky::square;

namespace {

// Turns key/value pairs into options the way an earth file would, by adding each pair as a child
// of a Config keyed "sky" and reading it back through ConfigOptions, so the string parsing is
// tested too.
SimpleSkyOptions optionsOf(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    Config conf("sky");
    for (const auto& p : pairs)
        conf.add(p.first, p.second);
    return SimpleSkyOptions(ConfigOptions(conf));
}

// Builds a sky directly on a WGS84 spatial reference with no map node, so every node test starts
// from the same ellipsoid.
osg::ref_ptr<SimpleSkyNode> makeSky(const SimpleSkyOptions& options = SimpleSkyOptions())
{
    osg::ref_ptr<SpatialReference> wgs84 = SpatialReference::create("wgs84");
    return new SimpleSkyNode(wgs84.get(), options);
}

// Relies on the stars camera's first child being a Geode whose first drawable is a Geometry with
// one vertex per star; the vertex count is the number of stars kept.
unsigned starCount(SimpleSkyNode* sky)
{
    osg::Geode* geode = sky->getStarsCamera()->getChild(0)->asGeode();
    return static_cast<unsigned>(geode->getDrawable(0)->asGeometry()->getVertexArray()->getNumElements());
}

// The odd start value is what comes back when the named uniform is absent, so a missing uniform
// fails the comparison instead of passing as zero.
float uniformFloat(osg::StateSet* ss, const char* name)
{
    float value = -12345.0f;
    if (osg::Uniform* u = ss->getUniform(name))
        u->get(value);
    return value;
}

}  // namespace

// Checks defaults, the parsed values, which keys getConfig writes back, and that merging overrides
// only the keys the change sets.
TEST(SkySimpleSkyOptions, KeysReadWrittenAndMerged)
{
    const SimpleSkyOptions defaults;
    EXPECT_EQ(defaults.getDriver(), "simple");
    EXPECT_TRUE(defaults.atmosphericLighting().get());
    EXPECT_FLOAT_EQ(defaults.exposure().get(), 3.0f);
    EXPECT_FALSE(defaults.starFile().isSet());
    EXPECT_FLOAT_EQ(defaults.hours().get(), 0.0f);
    EXPECT_FLOAT_EQ(defaults.ambient().get(), 0.0f);
    std::vector<std::string> keys;
    // With nothing set, only the driver key is written; unset options such as hours and ambient
    // stay out of the Config even though they read as zero.
    const Config defaultConf = defaults.getConfig();
    for (const Config& child : defaultConf.children())
        keys.push_back(child.key());
    EXPECT_EQ(keys, std::vector<std::string>{"driver"});

    const SimpleSkyOptions set = optionsOf({{"star_file", "stars.txt"}, {"exposure", "2.5"}, {"ambient", "0.2"},
                                            {"atmospheric_lighting", "false"}, {"hours", "13.5"}});
    EXPECT_FALSE(set.atmosphericLighting().get());
    EXPECT_FLOAT_EQ(set.exposure().get(), 2.5f);
    EXPECT_EQ(set.starFile().get(), "stars.txt");
    EXPECT_FLOAT_EQ(set.hours().get(), 13.5f);
    EXPECT_FLOAT_EQ(set.ambient().get(), 0.2f);
    keys.clear();
    const Config setConf = set.getConfig();
    for (const Config& child : setConf.children())
        keys.push_back(child.key());
    // Keys are written in this fixed order, whatever order they were added in by optionsOf.
    EXPECT_EQ(keys, (std::vector<std::string>{"driver", "hours", "ambient", "atmospheric_lighting", "exposure",
                                              "star_file"}));

    SimpleSkyOptions merged = set;
    Config change("sky");
    change.add("exposure", "1");
    change.add("hours", "2");
    // The merge replaces exposure and hours but leaves star_file, which the change does not
    // mention, as it was.
    merged.merge(ConfigOptions(change));
    EXPECT_FLOAT_EQ(merged.exposure().get(), 1.0f);
    EXPECT_FLOAT_EQ(merged.hours().get(), 2.0f);
    EXPECT_EQ(merged.starFile().get(), "stars.txt");
}

TEST(SkySimpleSkyDriver, ReadThroughTheRegistryWhenBimIsLoaded)
{
    // The extension lookup only succeeds if the driver registered itself when loaded; the cast
    // proves it is this driver and not some other reader.
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_sky_simple");
    ASSERT_TRUE(rw);
    EXPECT_TRUE(dynamic_cast<SimpleSkyDriver*>(rw));
    EXPECT_EQ(rw->supportedExtensions().at("osgearth_sky_simple"), "osgEarth Simple Sky Plugin");
    // A file name without the driver's extension is declined rather than loaded.
    EXPECT_EQ(rw->readNode("sky.other", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);

    // Through the sky's factory, with a map node and options in the osgDB options.
    osg::ref_ptr<MapNode> mapNode = new MapNode;
    const SimpleSkyOptions options = optionsOf({{"exposure", "4"}});
    // The factory picks the driver from the options' driver key and hands the options over, which
    // the exposure of 4 then proves.
    osg::ref_ptr<Util::SkyNode> sky = Util::SkyNode::create(options, mapNode.get());
    ASSERT_TRUE(sky);
    auto* simple = dynamic_cast<SimpleSkyNode*>(sky.get());
    ASSERT_TRUE(simple);
    EXPECT_FLOAT_EQ(simple->getOptions().exposure().get(), 4.0f);
    ASSERT_TRUE(simple->getEllipsoid());
    // With a default MapNode the ellipsoid is WGS84's, so the equatorial radius comes out as
    // 6378137 metres.
    EXPECT_DOUBLE_EQ(simple->getEllipsoid()->getRadiusEquator(), 6378137.0);

    // Upper-case extensions are the driver's too; no map node sizes the sky by WGS84.
    osgDB::ReaderWriter::ReadResult rr = rw->readNode("X.OSGEARTH_SKY_SIMPLE", nullptr);
    EXPECT_EQ(rr.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    auto* plain = dynamic_cast<SimpleSkyNode*>(rr.getNode());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->getEllipsoid());
}

// The simple sky is made for round maps: a projected map (in spherical mercator) gets the
// warning and a sky without parts, whatever its earth file says about the profile.
TEST(SkySimpleSkyDriver, OnlyGeocentricMapsGetASky)
{
    // Each case names a map type, an optional profile and whether the sky should get its ellipsoid
    // and drawn parts.
    struct Case {
        const char* type;
        const char* profile;  // "" for the type's default
        bool parts;
    };
    const Case cases[] = {
        {"geocentric", "", true},
        {"geocentric", "global-geodetic", true},
        {"projected", "", false},
        {"projected", "spherical-mercator", false},
        {"flat", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.profile);
        Config conf;
        conf.set("type", c.type);
        // An empty profile string is tested by its first character, so the map falls back to the
        // type's own profile.
        if (*c.profile) conf.set("profile", c.profile);
        osg::ref_ptr<MapNode> mapNode = new MapNode(new Map(MapOptions(ConfigOptions(conf))));
        // The log is captured per case, so the warning seen belongs to this map only.
        skyvue::test::ScopedEarthLog log;
        osg::ref_ptr<Util::SkyNode> sky = Util::SkyNode::create(SimpleSkyOptions(), mapNode.get());
        auto* simple = dynamic_cast<SimpleSkyNode*>(sky.get());
        ASSERT_TRUE(simple);
        // The warning and the missing parts go together: a warned map gets no ellipsoid and an
        // empty or absent cull container.
        const bool warned = log->has("[osgEarth]* [SimpleSkyNode] Sorry, SimpleSky only supports geocentric maps.");
        EXPECT_EQ(warned, !c.parts);
        EXPECT_EQ(simple->getEllipsoid() != nullptr, c.parts);
        EXPECT_EQ(simple->getCullContainer() != nullptr && simple->getCullContainer()->getNumChildren() > 0,
                  c.parts);
    }
}

// Checks the sun light, the radii derived from the ellipsoid, and every scattering uniform set on
// the node's state set.
TEST(SkySimpleSkyNode, LightRadiiAndScatteringUniforms)
{
    struct AmbientCase {
        const char* value;
        float expected;
    };
    // Ambient is clamped into 0 to 1 and defaults to 0.03 when unset: 1.5 becomes 1.0, -0.2
    // becomes 0.0 and 0.4 stays 0.4.
    for (const AmbientCase& c : {AmbientCase{nullptr, 0.03f}, AmbientCase{"1.5", 1.0f}, AmbientCase{"-0.2", 0.0f},
                                 AmbientCase{"0.4", 0.4f}}) {
        osg::ref_ptr<SimpleSkyNode> sky = c.value ? makeSky(optionsOf({{"ambient", c.value}})) : makeSky();
        EXPECT_EQ(sky->getSunLight()->getAmbient(), osg::Vec4(c.expected, c.expected, c.expected, 1.0f))
            << (c.value ? c.value : "unset");
    }

    osg::ref_ptr<SimpleSkyNode> sky = makeSky(optionsOf({{"exposure", "2"}}));
    // The inner radius is the WGS84 polar radius and the atmosphere is 2.5 percent thicker, so
    // scale is 1 / (0.025 × inner), about 1 / 158919.
    const float inner = 6356752.3142f, outer = inner * 1.025f, scale = 1.0f / (outer - inner);
    EXPECT_FLOAT_EQ(sky->getInnerRadius(), inner);
    EXPECT_FLOAT_EQ(sky->getOuterRadius(), outer);
    EXPECT_FLOAT_EQ(sky->getSunDistance(), inner * 12000.0f);
    EXPECT_FLOAT_EQ(sky->getStarRadius(), inner * 12000.0f * 20000.0f);
    // Before attach the light is number 0; its zero w makes it a directional light.
    EXPECT_EQ(sky->getSunLight()->getLightNum(), 0);
    EXPECT_EQ(sky->getSunLight()->getDiffuse(), osg::Vec4(1, 1, 1, 1));
    EXPECT_EQ(sky->getSunLight()->getPosition().w(), 0.0f);

    osg::StateSet* ss = sky->getStateSet();
    struct UniformCase {
        const char* name;
        float value;
    };
    // Squared uniforms must match their bases (atmos_g2 is -0.095 squared), and with a scale depth
    // of 0.25 the ratio uniform is scale × 4.
    const UniformCase uniforms[] = {
        {"atmos_fInnerRadius", inner},      {"atmos_fInnerRadius2", inner * inner},
        {"atmos_fOuterRadius", outer},      {"atmos_fOuterRadius2", outer * outer},
        {"atmos_fKrESun", 0.0375f},         {"atmos_fKmESun", 0.0225f},
        {"atmos_fKr4PI", 0.031415924f},     {"atmos_fKm4PI", 0.018849555f},
        {"atmos_fScale", scale},            {"atmos_fScaleDepth", 0.25f},
        {"atmos_fScaleOverScaleDepth", scale * 4.0f},
        {"atmos_g", -0.095f},               {"atmos_g2", 0.009025f},
        {"atmos_fSamples", 2.0f},           {"atmos_fWeather", 1.0f},
        {"atmos_exposure", 2.0f},
    };
    // The tolerance is relative, one part in a million of each expected value, since the radii are
    // in the millions.
    for (const UniformCase& u : uniforms)
        EXPECT_NEAR(uniformFloat(ss, u.name), u.value, std::abs(u.value) * 1e-6) << u.name;
    osg::Vec3 invWavelength;
    ss->getUniform("atmos_v3InvWavelength")->get(invWavelength);
    EXPECT_NEAR(invWavelength.x(), 5.602, 0.001);
    EXPECT_NEAR(invWavelength.y(), 9.473, 0.001);
    EXPECT_NEAR(invWavelength.z(), 19.644, 0.001);
    int samples = 0;
    ss->getUniform("atmos_nSamples")->get(samples);
    EXPECT_EQ(samples, 2);
    bool lighting = false;
    ss->getUniform("oe_mode_GL_LIGHTING")->get(lighting);
    EXPECT_TRUE(lighting);

    // The bound never counts, whatever hangs below.
    sky->addChild(new osg::Group);
    // Even with a child added the node's bound stays invalid, and the cull container has no
    // parent, so it is kept out of the scene graph.
    EXPECT_FALSE(sky->getBound().valid());
    EXPECT_FALSE(sky->getCullContainer()->getNumParents());
}

// With atmospheric lighting the node installs its own vertex and fragment functions; with it off
// it uses a Phong effect instead.
TEST(SkySimpleSkyNode, SceneLightingByScatteringOrPhong)
{
    osg::ref_ptr<SimpleSkyNode> scattering = makeSky();
    VirtualProgram* vp = VirtualProgram::get(scattering->getStateSet());
    ASSERT_TRUE(vp);
    EXPECT_EQ(vp->getName(), "SimpleSky Scene Lighting");
    // Collecting with an empty argument gathers every function the program holds, keyed by name.
    VirtualProgram::FunctionMap functions = vp->collect({});
    ASSERT_EQ(functions.count("atmos_vertex_main"), 1u);
    EXPECT_EQ(functions["atmos_vertex_main"].location, ShaderComp::LOCATION_VERTEX_VIEW);
    EXPECT_EQ(functions["atmos_fragment_main"].location, ShaderComp::LOCATION_FRAGMENT_LIGHTING);
    EXPECT_FALSE(scattering->getPhongEffect());

    osg::ref_ptr<SimpleSkyNode> phong = makeSky(optionsOf({{"atmospheric_lighting", "false"}}));
    ASSERT_TRUE(phong->getPhongEffect());
    functions = VirtualProgram::get(phong->getStateSet())->collect({});
    EXPECT_EQ(functions.count("atmos_vertex_main"), 0u);
    EXPECT_EQ(functions.count(PhongLightingEffect::VertexFunction), 1u);
    EXPECT_EQ(functions.count(PhongLightingEffect::FragmentFunction), 1u);
    // Even in Phong mode the scattering uniforms and the lighting mode flag stay on the state set.
    EXPECT_TRUE(phong->getStateSet()->getUniform("atmos_fScale"));
    EXPECT_TRUE(phong->getStateSet()->getUniform("oe_mode_GL_LIGHTING"));
}

// Each case sets the magnitude limit variable and a star file, then counts the stars kept and the
// log lines written.
TEST(SkySimpleSkyNode, StarFieldFromCatalogueFileAndMagnitudeLimit)
{
    const unsigned all = 9092;
    // The expected count for a limit of 5 comes from parsing the built-in catalogue with that
    // limit, not from a fixed number.
    const unsigned brightOnes =
        static_cast<unsigned>(parseStarCatalogue(builtInStarCatalogue(), 5.0).size());
    const std::string dir = skyvue::test::makeTempDir("sky_star_fields");
    // A file with only a comment and a blank line yields no stars, so the sky falls back to the
    // built-in field.
    std::ofstream(dir + "comments.txt") << "# nothing\n\n";
    // Two star lines; with a limit of 5 only the line whose last field is 3 is kept, giving 1.
    std::ofstream(dir + "two.txt") << "a,0.1,0.2,3\nb,1.0,-0.5,6\n";
    struct Case {
        const char* what;
        const char* env;
        std::string starFile;
        unsigned expected;
        int warnings;
    };
    // A limit that is not a number is ignored and all 9092 built-in stars stay; a missing file
    // writes two lines and falls back.
    const Case cases[] = {
        {"defaults", nullptr, "", all, 0},
        {"limit 5", "5", "", brightOnes, 0},
        {"limit not a number", "bright", "", all, 0},
        {"comment-only file", nullptr, dir + "comments.txt", all, 0},
        {"file of two", nullptr, dir + "two.txt", 2, 0},
        {"file of two, limit 5", "5", dir + "two.txt", 1, 0},
        {"missing file", nullptr, dir + "missing.txt", all, 2},
    };
    for (const Case& c : cases) {
        // ScopedEnv sets the variable for this case only; a null value leaves it unset.
        ScopedEnv env("OSGEARTH_MIN_STAR_MAGNITUDE", c.env);
        skyvue::test::ScopedEarthLog log(osg::INFO);
        osg::ref_ptr<SimpleSkyNode> sky =
            c.starFile.empty() ? makeSky() : makeSky(optionsOf({{"star_file", c.starFile.c_str()}}));
        // Capture stops right after construction, so only messages from building the sky are
        // counted.
        log.restore();
        EXPECT_EQ(starCount(sky.get()), c.expected) << c.what;
        // Lines with this prefix count as the warnings; a clean build writes none.
        EXPECT_EQ(static_cast<int>(log->matching("[osgEarth]* ").size()), c.warnings) << c.what;
        if (c.warnings) {
            EXPECT_EQ(log->matching("Unable to use star field").at(0),
                      "[osgEarth]* [SimpleSkyNode] Unable to use star field defined in \"" + c.starFile +
                          "\", using default star data instead.");
        }
    }
}

// For each hour the stars' turn, the sun light, the light direction uniform, and the sun and moon
// transforms must agree with the ephemeris.
TEST(SkySimpleSkyNode, DateAndTimePlaceSunMoonAndStars)
{
    osg::ref_ptr<SimpleSkyNode> sky = makeSky();
    struct Case {
        double hours, angle;  // the stars' turn about the earth's axis
    };
    // The turn is zero at noon and shifts a quarter turn per six hours: 18 hours gives (18 - 12) ×
    // -π/12 = -π/2, and midnight gives π.
    for (const Case& c : {Case{12.0, 0.0}, Case{0.0, osg::PI}, Case{18.0, -osg::PI_2}}) {
        const DateTime when(2021, 6, 21, c.hours);
        sky->setDateTime(when);
        const osg::Matrix expected = osg::Matrix::rotate(c.angle, 0, 0, 1);
        const osg::Matrix& m = sky->getStarsTransform()->getMatrix();
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(m(i, j), expected(i, j), 1e-9) << "hours " << c.hours;

        osg::Vec3d sun = sky->getEphemeris()->getSunPositionECEF(when);
        sun.normalize();
        const osg::Vec4 light = sky->getSunLight()->getPosition();
        EXPECT_NEAR((osg::Vec3d(light.x(), light.y(), light.z()) - sun).length(), 0.0, 1e-6);
        EXPECT_EQ(light.w(), 0.0f);
        osg::Vec3 dir;
        sky->getStateSet()->getUniform("atmos_v3LightDir")->get(dir);
        EXPECT_NEAR((osg::Vec3d(dir) - sun).length(), 0.0, 1e-6);
        // The sun sits on the unit sun direction times the sun distance; the error is divided by
        // that distance so the check is relative.
        EXPECT_NEAR((sky->getSunTransform()->getMatrix().getTrans() - sun * sky->getSunDistance()).length() /
                        sky->getSunDistance(),
                    0.0, 1e-6);
        // The moon transform uses the ephemeris position unscaled, matched within a metre.
        EXPECT_NEAR((sky->getMoonTransform()->getMatrix().getTrans() - sky->getEphemeris()->getMoonPositionECEF(when))
                        .length(),
                    0.0, 1.0);
    }
    // A sky built for an hour turns its stars for that hour of today.
    osg::ref_ptr<SimpleSkyNode> sixOClock = makeSky(optionsOf({{"hours", "6"}}));
    // Only the hour is checked, since the day comes from the current date.
    EXPECT_DOUBLE_EQ(sixOClock->getDateTime().hours(), 6.0);
}

// Each setter, called through a pointer to the base class member, switches its transform's node
// mask between 0 and all bits.
TEST(SkySimpleSkyNode, VisibilityMasksAndAttach)
{
    osg::ref_ptr<SimpleSkyNode> sky = makeSky();
    struct Case {
        void (Util::SkyNode::*set)(bool);
        osg::MatrixTransform* xform;
    };
    for (const Case& c : {Case{&Util::SkyNode::setSunVisible, sky->getSunTransform()},
                          Case{&Util::SkyNode::setMoonVisible, sky->getMoonTransform()},
                          Case{&Util::SkyNode::setStarsVisible, sky->getStarsTransform()}}) {
        ((*sky).*c.set)(false);
        EXPECT_EQ(c.xform->getNodeMask(), 0u);
        ((*sky).*c.set)(true);
        EXPECT_EQ(c.xform->getNodeMask(), ~0u);
    }

    osg::ref_ptr<osg::View> view = new osg::View;
    // Attaching gives the view the sun as a sky light, renumbers the light to the given number and
    // clears to opaque black.
    sky->attach(view.get(), 1);
    EXPECT_EQ(view->getLight(), sky->getSunLight());
    EXPECT_EQ(view->getLightingMode(), osg::View::SKY_LIGHT);
    EXPECT_EQ(sky->getSunLight()->getLightNum(), 1);
    EXPECT_EQ(view->getCamera()->getClearColor(), osg::Vec4(0, 0, 0, 1));
    // A null view changes nothing, not even the light number, which stays 1.
    sky->attach(nullptr, 2);
    EXPECT_EQ(sky->getSunLight()->getLightNum(), 1);
}

// Without the texture on the data path the moon is hidden and a message says so; with a written
// image found there, it is shown and textured.
TEST(SkySimpleSkyNode, MoonImageFoundOrMoonHidden)
{
    {
        skyvue::test::ScopedEarthLog log(osg::INFO);
        osg::ref_ptr<SimpleSkyNode> sky = makeSky();
        log.restore();
        // A moon without its texture is hidden both by the flag and by a zero node mask.
        EXPECT_FALSE(sky->getMoonVisible());
        EXPECT_EQ(sky->getMoonTransform()->getNodeMask(), 0u);
        EXPECT_EQ(log->matching("moon").at(0),
                  "[osgEarth]  [SimpleSkyNode] Couldn't load moon texture, add osgEarth's data directory your "
                  "OSG_FILE_PATH");
    }
    const std::string dir = skyvue::test::makeTempDir("sky_moon");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(64, 32, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
    // Only the file name matters for the lookup; the image is 64 by 32 pixels so its width can
    // prove that this file was used.
    ASSERT_TRUE(osgDB::writeImageFile(*image, dir + "moon_1024x512.jpg"));
    osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
    paths.push_back(dir);
    osg::ref_ptr<SimpleSkyNode> sky = makeSky();
    // The path is removed right after construction, since the texture is loaded while the node is
    // built.
    paths.pop_back();
    EXPECT_TRUE(sky->getMoonVisible());
    EXPECT_EQ(sky->getMoonTransform()->getNodeMask(), ~0u);
    osg::Geode* geode = sky->getMoonCamera()->getChild(0)->asGeode();
    auto* texture = dynamic_cast<osg::Texture2D*>(
        geode->getDrawable(0)->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(texture);
    // A width of 64 shows the texture holds the written image rather than any other file of that
    // name.
    EXPECT_EQ(texture->getImage()->s(), 64);
}

// The sky in a window: by day the zenith is blue, by night stars show; under the node the
// ground is lit by the scattering stages or by Phong lighting.
TEST(SkySimpleSkyNode, DrawsSkyAndLightsTheGround)
{
    // A 64 by 64 render; the eye hangs 1000 metres above the equator at longitude 0, on the +x
    // axis.
    SkyRender render(64);
    ASSERT_TRUE(render.ok());
    osgViewer::Viewer& viewer = render.viewer();
    const double R = 6378137.0;
    const osg::Vec3d eye(R + 1000.0, 0, 0);
    // Near noon and midnight at longitude 0 around the March equinox: the sun is over (0, 0) or opposite.
    const DateTime noon(2021, 3, 20, 12.0 + 7.0 / 60.0), midnight(2021, 3, 20, 7.0 / 60.0);

    // The near and far planes span 1 metre to 10,000 km, so the ground below and the sky both fit.
    auto lookAt = [&](const osg::Vec3d& dir) {
        viewer.getCamera()->setViewMatrixAsLookAt(eye, eye + dir, osg::Vec3d(0, 0, 1));
        viewer.getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 1.0, 1.0e7);
    };
    {
        osg::ref_ptr<SimpleSkyNode> sky = makeSky();
        sky->attach(&viewer, 0);
        // Sixty degrees away from the sun, out of its glow.
        lookAt(osg::Vec3d(0.5, 0, std::sqrt(0.75)));
        sky->setDateTime(noon);
        render.draw(sky.get());
        const osg::Vec4ub day = render.centre();
        EXPECT_GT(day.b(), day.r() + 5) << "blue by day";
        EXPECT_GT(day.b(), 15);
        lookAt(osg::Vec3d(1, 0, 0));
        render.draw(sky.get());
        EXPECT_GT(render.centre().r(), 250) << "the sun's glow overhead";

        sky->setDateTime(midnight);
        render.draw(sky.get());
        EXPECT_LT(render.centre().b(), 20) << "dark by night";
        // At night more than 20 pixels of the whole window differ from black, which only the star
        // field provides.
        EXPECT_GT(render.capture().countOther(osg::Vec4(0, 0, 0, 1), 10, 0, 0, 64, 64), 20) << "stars by night";
        sky->setStarsVisible(false);
        render.draw(sky.get());
        // With the stars hidden, fewer than 5 pixels may differ, showing the light came from the
        // stars and not the atmosphere.
        EXPECT_LT(render.capture().countOther(osg::Vec4(0, 0, 0, 1), 10, 0, 0, 64, 64), 5) << "stars hidden";
    }

    // A grey ground square under the sky, seen from above at noon.
    struct Case {
        const char* what;
        bool atmospheric;
    };
    // The same grey ground is drawn once with scattering and once with Phong lighting.
    for (const Case& c : {Case{"scattering", true}, Case{"phong", false}}) {
        osg::ref_ptr<SimpleSkyNode> sky =
            makeSky(optionsOf({{"atmospheric_lighting", c.atmospheric ? "true" : "false"}}));
        sky->attach(&viewer, 0);
        sky->setDateTime(noon);
        sky->setStarsVisible(false);
        sky->setSunVisible(false);
        osg::ref_ptr<osg::Geode> ground = new osg::Geode;
        // The square is centred at sea level under the eye, spans the y and z axes, is 5000 wide
        // and faces +x, towards the noon sun.
        ground->addDrawable(square(osg::Vec3d(R, 0, 0), osg::Vec3d(0, 1, 0), osg::Vec3d(0, 0, 1), 5000.0,
                                   osg::Vec4(0.5f, 0.5f, 0.5f, 1), osg::Vec3(1, 0, 0))
                                .get());
        sky->addChild(ground.get());
        lookAt(osg::Vec3d(-1, 0, 0));
        render.draw(sky.get());
        const osg::Vec4ub pixel = render.centre();
        osg::Vec3d sun = sky->getEphemeris()->getSunPositionECEF(noon);
        sun.normalize();
        if (c.atmospheric) {
            // At least the 0.4 share of the base colour, tinted by in-scattering and extinction.
            for (const unsigned char value : {pixel.r(), pixel.g(), pixel.b()})
                EXPECT_GE(value, 0.4 * 0.5 * 255 - 2) << c.what;
            // Red and blue must differ by more than 5, so the scattering tint shows; plain grey
            // would keep them equal.
            EXPECT_GT(std::abs(int(pixel.r()) - int(pixel.b())), 5) << c.what;
        } else {
            // Phong gives base × (ambient + max(0, n·l)) with the default ambient of 0.03; with
            // the sun near +x this is about 0.5 × 1.03 ≈ 0.515.
            const double lit = 0.5 * (0.03 + std::max(0.0, sun.x()));
            EXPECT_NEAR(channel(pixel.r()), lit, 3.0 / 255) << c.what;
            EXPECT_NEAR(channel(pixel.b()), lit, 3.0 / 255) << c.what;
        }
    }
}

// The moon is drawn by the fixed-function pipeline with its texture, lit by the sun: full at
// the lunar eclipse of January 2000, since eclipses are not shadowed here.
TEST(SkySimpleSkyNode, DrawsTheTexturedMoon)
{
    // A 32 by 32 render, pointed straight at the moon with a narrow field.
    SkyRender render(32);
    ASSERT_TRUE(render.ok());
    const std::string dir = skyvue::test::makeTempDir("sky_moon_drawn");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(64, 32, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
    ASSERT_TRUE(osgDB::writeImageFile(*image, dir + "moon_1024x512.jpg"));
    const DateTime fullMoon(2000, 1, 21, 4.0 + 44.0 / 60.0);
    const osg::Vec3d eye(6378137.0 + 1000.0, 0, 0);

    struct Case {
        const char* what;
        bool withImage;
        bool bright;
    };
    // The same scene is drawn with the moon texture on the data path and without it; without it
    // the moon is hidden and the centre stays dark.
    for (const Case& c : {Case{"textured", true, true}, Case{"no image: hidden", false, false}}) {
        osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
        if (c.withImage)
            paths.push_back(dir);
        // The data path must hold the image only while the node is built, as the moon texture is
        // read then.
        osg::ref_ptr<SimpleSkyNode> sky = makeSky();
        if (c.withImage)
            paths.pop_back();
        sky->attach(&render.viewer(), 0);
        sky->setDateTime(fullMoon);
        sky->setStarsVisible(false);
        const osg::Vec3d moon = sky->getMoonTransform()->getMatrix().getTrans();
        osg::Vec3d dir = moon - eye;
        dir.normalize();
        render.viewer().getCamera()->setViewMatrixAsLookAt(eye, eye + dir, osg::Vec3d(0, 0, 1));
        // A 2 degree field of view makes the moon fill the centre pixel.
        render.viewer().getCamera()->setProjectionMatrixAsPerspective(2.0, 1.0, 1.0, 1.0e7);
        render.draw(sky.get());
        const osg::Vec4ub pixel = render.centre();
        // A lit texture of grey 200 gives a bright pixel with red and green about equal, as the
        // image has no tint.
        if (c.bright) {
            EXPECT_GT(pixel.r(), 100) << c.what;
            EXPECT_NEAR(pixel.r(), pixel.g(), 3) << c.what;
        } else {
            EXPECT_LT(pixel.r(), 30) << c.what;
        }
    }
}

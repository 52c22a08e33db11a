// The "simple" model driver: its options, the graph it builds around a model, and the fallback
// read through the engine's file cache on real files.
#include "globe_drivers/model_simple/SimpleModelSource.h"
#include "globe_drivers/model_simple/SimpleModelSourceFactory.h"

#include "../formats/TextReaderWriter.h"
#include "support/EarthLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/Map>
#include <osgEarth/MapNode>
#include <osgEarth/ModelLayer>
#include <osgEarth/ModelSource>
#include <osgEarth/VirtualProgram>

#include <osg/Geode>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Program>
#include <osgDB/FileCache>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgDB/Registry>

#include <cfloat>
#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace osgEarth;
using namespace osgEarth::Drivers;
using namespace osgEarth::Drivers::SimpleModel;
using skyvue::test::TextReaderWriter;

namespace {

SimpleModelOptions optionsOf(std::initializer_list<std::pair<const char*, std::string>> pairs)
{
    Config conf("model");
    conf.add("driver", "simple");
    for (const auto& p : pairs)
        conf.add(p.first, p.second);
    return SimpleModelOptions(ConfigOptions(conf));
}

// The source as osgEarth makes it: through the registry, from the driver's name.
osg::ref_ptr<ModelSource> sourceOf(const SimpleModelOptions& options)
{
    return ModelSourceFactory::create(options);
}

osg::ref_ptr<osg::Node> createNode(const SimpleModelOptions& options, const Map* map)
{
    osg::ref_ptr<ModelSource> source = sourceOf(options);
    if (!source)
        return nullptr;
    return source->createNode(map, nullptr);
}

SimpleModelOptions withNode(SimpleModelOptions options, osg::Node* node)
{
    options.node() = node;
    return options;
}

osg::ref_ptr<osg::Group> namedModel(const char* name = "model")
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->setName(name);
    return model;
}

// Where the transform puts a point given in the model's own frame, as (lon, lat, height).
osg::Vec3d geographicOf(const osg::Matrixd& matrix, const osg::Vec3d& local, const Map& map)
{
    osg::Vec3d geo;
    map.getSRS()->transformFromWorld(local * matrix, geo);
    return geo;
}

std::set<std::string> filesUnder(const std::string& folder)
{
    std::set<std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).generic_string());
    return files;
}

}  // namespace

TEST(SimpleModelOptions, KeysReadAndWritten)
{
    // A default-constructed options object names the simple driver and answers its getters with
    // fallback values: LOD scale 1, priority scale 1, priority offset 0 and the generate shader
    // policy.
    const SimpleModelOptions defaults;
    EXPECT_EQ(defaults.getDriver(), "simple");
    EXPECT_FLOAT_EQ(defaults.lodScale().get(), 1.0f);
    EXPECT_FLOAT_EQ(defaults.loadingPriorityScale().get(), 1.0f);
    EXPECT_FLOAT_EQ(defaults.loadingPriorityOffset().get(), 0.0f);
    EXPECT_EQ(defaults.shaderPolicy().get(), SHADERPOLICY_GENERATE);
    // Each key still reports itself unset even though get() returns a value. This is how a default
    // can be told apart from a value written in the configuration.
    for (bool set : {defaults.url().isSet(), defaults.lodScale().isSet(), defaults.location().isSet(),
                     defaults.orientation().isSet(), defaults.loadingPriorityScale().isSet(),
                     defaults.loadingPriorityOffset().isSet(), defaults.shaderPolicy().isSet(),
                     defaults.minRange().isSet(), defaults.maxRange().isSet()})
        EXPECT_FALSE(set);

    Config element("model");
    // The referrer is the folder that the url resolves against. "houses/house.osgb" under
    // "/maps/city.earth" becomes "/maps/houses/house.osgb" when read through full().
    element.setReferrer("/maps/city.earth");
    element.add("driver", "simple");
    element.add("url", "houses/house.osgb");
    element.add("lod_scale", "2.5");
    // The location here is separated by commas. It is written back with spaces, as the check on
    // "116.3 39.9 50" below shows.
    element.add("location", "116.3, 39.9, 50");
    element.add("orientation", "90 0 0");
    element.add("loading_priority_scale", "3");
    element.add("loading_priority_offset", "-1");
    element.add("shader_policy", "inherit");
    element.add("max_range", "5000");
    const SimpleModelOptions options{ConfigOptions(element)};
    EXPECT_EQ(options.url()->full(), "/maps/houses/house.osgb");
    EXPECT_FLOAT_EQ(options.lodScale().get(), 2.5f);
    EXPECT_EQ(options.location().get(), osg::Vec3f(116.3f, 39.9f, 50.0f));
    EXPECT_EQ(options.orientation().get(), osg::Vec3f(90, 0, 0));
    EXPECT_FLOAT_EQ(options.loadingPriorityScale().get(), 3.0f);
    EXPECT_FLOAT_EQ(options.loadingPriorityOffset().get(), -1.0f);
    EXPECT_EQ(options.shaderPolicy().get(), SHADERPOLICY_INHERIT);
    EXPECT_FLOAT_EQ(options.maxRange().get(), 5000.0f);

    // getConfig keeps the url as it was given, relative, and carries the referrer on the url
    // child. Read back, it therefore resolves to the same full path.
    const Config written = options.getConfig();
    EXPECT_EQ(written.value("driver"), "simple");
    EXPECT_EQ(written.value("url"), "houses/house.osgb");
    EXPECT_EQ(written.child("url").referrer(), "/maps/city.earth");
    EXPECT_EQ(written.value("location"), "116.3 39.9 50");
    EXPECT_EQ(written.value("orientation"), "90 0 0");
    EXPECT_EQ(written.value("shader_policy"), "inherit");
    // Writing gives exactly one location child, so reading and writing again does not pile up
    // duplicate keys.
    EXPECT_EQ(written.children("location").size(), 1u);

    // Read back, the options are the same; merged keys replace.
    const SimpleModelOptions again{ConfigOptions(written)};
    EXPECT_EQ(again.location().get(), options.location().get());
    EXPECT_EQ(again.url()->full(), options.url()->full());
    // mergeConfig replaces only the keys present in the change. lod_scale becomes 4, and
    // shader_policy keeps the "inherit" read earlier.
    SimpleModelOptions merged = options;
    Config change;
    change.add("lod_scale", "4");
    merged.mergeConfig(change);
    EXPECT_FLOAT_EQ(merged.lodScale().get(), 4.0f);
    EXPECT_EQ(merged.shaderPolicy().get(), SHADERPOLICY_INHERIT);

    // A node given in memory travels with copies of the options but is never written.
    osg::ref_ptr<osg::Group> model = namedModel();
    // The options pass through the ModelSourceOptions base and back, and the in-memory node
    // survives that conversion.
    const SimpleModelOptions carried{ModelSourceOptions(withNode(options, model.get()))};
    EXPECT_EQ(carried.node().get(), model.get());
    EXPECT_FALSE(carried.getConfig().hasChild("SimpleModelOptions::Node"));
}

TEST(SimpleModelOptions, ShaderPolicyWordsAreExact)
{
    struct Case {
        const char* word;
        bool set;
        ShaderPolicy policy;
    };
    // Only the three exact lower-case words are recognised. A change of case, a leading space or
    // another word leaves the key unset, and get() then falls back to generate.
    const Case cases[] = {
        {"disable", true, SHADERPOLICY_DISABLE}, {"generate", true, SHADERPOLICY_GENERATE},
        {"inherit", true, SHADERPOLICY_INHERIT}, {"Disable", false, SHADERPOLICY_GENERATE},
        {"INHERIT", false, SHADERPOLICY_GENERATE}, {" disable", false, SHADERPOLICY_GENERATE},
        {"off", false, SHADERPOLICY_GENERATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const SimpleModelOptions options = optionsOf({{"shader_policy", c.word}});
        EXPECT_EQ(options.shaderPolicy().isSet(), c.set);
        EXPECT_EQ(options.shaderPolicy().get(), c.policy);
        // An unrecognised word passes through the configuration as it came.
        EXPECT_EQ(options.getConfig().value("shader_policy"), c.word);
    }
}

TEST(SimpleModelFactory, AnswersItsExtensionWithASource)
{
    // The plugin is found by its pseudo-extension, the way the registry finds a driver from the
    // name "simple".
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_model_simple");
    ASSERT_NE(rw, nullptr);
    EXPECT_STREQ(rw->className(), "osgEarth Simple Model Plugin");
    EXPECT_EQ(rw->supportedExtensions().at("osgearth_model_simple"), "osgEarth simple model plugin");
    // A real model extension is not claimed by this plugin, so it cannot answer ordinary file
    // reads.
    EXPECT_EQ(rw->readObject("x.osgb", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    // The dotted, upper-case form of the extension still loads. Case does not matter to the
    // extension check.
    EXPECT_EQ(rw->readObject(".OSGEARTH_MODEL_SIMPLE", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_LOADED);

    osg::ref_ptr<ModelSource> source = sourceOf(optionsOf({{"url", "a.osgb"}, {"lod_scale", "3"}}));
    // The cast checks that the registry returned the simple driver's own source type, carrying the
    // options it was given.
    auto* simple = dynamic_cast<SimpleModelSource*>(source.get());
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(simple->getSimpleOptions().url()->base(), "a.osgb");
    EXPECT_FLOAT_EQ(simple->getSimpleOptions().lodScale().get(), 3.0f);

    // The log capture lasts to the end of the test, so the failed lookup below leaves its line in
    // it.
    skyvue::test::ScopedEarthLog log;
    ModelSourceOptions unknown;
    unknown.setDriver("nosuchdriver");
    EXPECT_EQ(ModelSourceFactory::create(unknown), nullptr);
    // The failure is reported under the plugin name "osgearth_model_" followed by the driver name.
    EXPECT_FALSE(log->matching("osgearth_model_nosuchdriver").empty());
}

TEST(SimpleModelSource, PlacesTheModelAtItsLocation)
{
    osg::ref_ptr<Map> map = new Map;
    struct Case {
        const char* orientation;  // "" for none
        // A direction of the model's own frame and where it must point at the location, in
        // (east, north, up) metres.
        osg::Vec3d localAxis;
        osg::Vec3d enuAxis;
    };
    // The orientation components turn the model about local Z, then X, then Y. With "90 0 0",
    // local X ends up pointing north (0,1,0) and local Y points west (-1,0,0), while local Z stays
    // up.
    const Case cases[] = {
        {"", {1, 0, 0}, {1, 0, 0}},
        {"", {0, 0, 1}, {0, 0, 1}},
        {"90 0 0", {1, 0, 0}, {0, 1, 0}},  // 90 degrees about the local Z axis
        {"90 0 0", {0, 1, 0}, {-1, 0, 0}},
        {"90 0 0", {0, 0, 1}, {0, 0, 1}},
        {"0 90 0", {0, 1, 0}, {0, 0, 1}},  // second component about X
        {"0 0 90", {0, 0, 1}, {1, 0, 0}},  // third about Y
        // Any finite angle, however many turns it makes.
        {"450 0 0", {1, 0, 0}, {0, 1, 0}},
        {"-630 0 0", {0, 1, 0}, {-1, 0, 0}},
        {"0 -270 0", {0, 1, 0}, {0, 0, 1}},
        {"0 0 7290", {0, 0, 1}, {1, 0, 0}},
    };
    // Reference frame at the test location. The ellipsoid takes latitude first, in radians, then
    // height.
    osg::Matrixd enu;
    map->getSRS()->getEllipsoid()->computeLocalToWorldTransformFromLatLongHeight(
        osg::DegreesToRadians(39.9f), osg::DegreesToRadians(116.3f), 50.0f, enu);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.orientation) + " local " + std::to_string(c.localAxis.x()) + "," +
                     std::to_string(c.localAxis.y()) + "," + std::to_string(c.localAxis.z()));
        osg::ref_ptr<osg::Group> model = namedModel();
        SimpleModelOptions options = optionsOf({{"location", "116.3, 39.9, 50"}, {"shader_policy", "inherit"}});
        // The case without an orientation spells the location with commas and the others with
        // spaces, so both separators are exercised.
        if (*c.orientation)
            options = optionsOf({{"location", "116.3 39.9 50"}, {"orientation", c.orientation},
                                 {"shader_policy", "inherit"}});
        osg::ref_ptr<osg::Node> node = createNode(withNode(options, model.get()), map.get());
        auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
        ASSERT_NE(transform, nullptr);
        ASSERT_EQ(transform->getNumChildren(), 1u);
        EXPECT_EQ(transform->getChild(0), model.get());

        // The model's local origin must land at the configured lon, lat and height.
        const osg::Vec3d origin = geographicOf(transform->getMatrix(), osg::Vec3d(), *map);
        EXPECT_NEAR(origin.x(), 116.3, 1e-5);
        EXPECT_NEAR(origin.y(), 39.9, 1e-5);
        EXPECT_NEAR(origin.z(), 50.0, 1e-3);

        // The image of the origin is subtracted from the image of the axis, which removes the
        // translation and leaves only the direction. That direction is compared with the ENU axis
        // mapped the same way.
        const osg::Vec3d world = c.localAxis * transform->getMatrix() - osg::Vec3d() * transform->getMatrix();
        const osg::Vec3d expected = c.enuAxis * enu - osg::Vec3d() * enu;
        EXPECT_NEAR((world - expected).length(), 0.0, 1e-6);
    }

    // An angle too large to turn into radians as it stands still turns the model by a rotation.
    {
        // Each of these angles is about 3e38 degrees, near the float limit.
        osg::ref_ptr<osg::Node> node = createNode(
            withNode(optionsOf({{"location", "116.3 39.9 50"}, {"orientation", "3e38 -3e38 3e38"},
                                {"shader_policy", "inherit"}}),
                     namedModel().get()),
            map.get());
        auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
        ASSERT_NE(transform, nullptr);
        const osg::Matrixd& m = transform->getMatrix();
        // Each row of the rotation part has length 1, and the translation is a valid vector. The
        // result is still a rigid placement rather than a degenerate or NaN matrix.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(osg::Vec3d(m(i, 0), m(i, 1), m(i, 2)).length(), 1.0, 1e-9) << "axis " << i;
        EXPECT_TRUE(m.getTrans().valid());
    }

    // Without a map (or without a location) the model is the result as it is.
    osg::ref_ptr<osg::Group> model = namedModel();
    // With a null map there is nothing to place against, so even a location yields the model node
    // itself.
    EXPECT_EQ(createNode(withNode(optionsOf({{"location", "1 2 3"}, {"shader_policy", "inherit"}}), model.get()),
                         nullptr),
              model.get());
    // A max_range without a location adds neither a transform nor an LOD: the model node is
    // returned unchanged.
    EXPECT_EQ(createNode(withNode(optionsOf({{"max_range", "10"}, {"shader_policy", "inherit"}}), model.get()),
                         map.get()),
              model.get());
}

// A round map over the spherical-mercator profile gives locations in metres: the model lands at
// the place those metres name, on that place's east-north-up frame.
TEST(SimpleModelSource, PlacesTheModelOnAMercatorMapByItsMetres)
{
    Config optionsConf("options");
    optionsConf.add("profile", "spherical-mercator");
    // The map is geocentric but its SRS is mercator, so the location is read in that SRS's metres
    // rather than in degrees.
    osg::ref_ptr<Map> map = new Map(MapOptions(ConfigOptions(optionsConf)));
    ASSERT_TRUE(map->isGeocentric());
    ASSERT_TRUE(map->getSRS()->isMercator());
    const SpatialReference* geographic = map->getSRS()->getGeographicSRS();

    const osg::Vec3d places[] = {{116.3, 39.9, 50.0}, {-70.6, -33.4, 500.0}, {8.5, 47.3, 0.0}};
    for (const osg::Vec3d& place : places) {
        SCOPED_TRACE(std::to_string(place.x()) + "," + std::to_string(place.y()));
        osg::Vec3d metres;
        // The geographic place is converted into mercator metres. std::to_string then writes each
        // with six decimals as the location string.
        ASSERT_TRUE(geographic->transform(place, map->getSRS(), metres));
        const std::string location =
            std::to_string(metres.x()) + " " + std::to_string(metres.y()) + " " + std::to_string(metres.z());
        osg::ref_ptr<osg::Group> model = namedModel();
        osg::ref_ptr<osg::Node> node = createNode(
            withNode(optionsOf({{"location", location}, {"shader_policy", "inherit"}}), model.get()), map.get());
        auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
        ASSERT_NE(transform, nullptr);

        osg::Vec3d origin;
        // The world position of the model origin is read back as geographic lon, lat and height
        // for comparison.
        geographic->transformFromWorld(osg::Vec3d() * transform->getMatrix(), origin);
        // The location travels as single-precision metres: about a metre apart at most.
        EXPECT_NEAR(origin.x(), place.x(), 1e-4);
        EXPECT_NEAR(origin.y(), place.y(), 1e-4);
        EXPECT_NEAR(origin.z(), place.z(), 1e-2);

        osg::Matrixd enu;
        map->getSRS()->getEllipsoid()->computeLocalToWorldTransformFromLatLongHeight(
            osg::DegreesToRadians(place.y()), osg::DegreesToRadians(place.x()), place.z(), enu);
        // Only the up axis is checked. It must match the ellipsoid's ENU up at the geographic
        // place, not anything derived from the mercator plane.
        const osg::Vec3d up = osg::Vec3d(0, 0, 1) * transform->getMatrix() - osg::Vec3d() * transform->getMatrix();
        const osg::Vec3d expectedUp = osg::Vec3d(0, 0, 1) * enu - osg::Vec3d() * enu;
        EXPECT_NEAR((up - expectedUp).length(), 0.0, 1e-5);
    }
}

// A latitude past a pole has no place on a round geographic map: the model stands at the pole.
TEST(SimpleModelSource, LatitudesPastThePolesArePlacedAtThePole)
{
    osg::ref_ptr<Map> map = new Map;
    // Latitudes are clamped, not wrapped. 95 gives 90 rather than 85, -1000 gives -90, and 89
    // stays where it is.
    const std::pair<const char*, double> cases[] = {{"10 95 0", 90.0}, {"10 -1000 0", -90.0}, {"10 89 0", 89.0}};
    for (const auto& [location, latitude] : cases) {
        SCOPED_TRACE(location);
        osg::ref_ptr<osg::Node> node = createNode(
            withNode(optionsOf({{"location", location}, {"shader_policy", "inherit"}}), namedModel().get()),
            map.get());
        auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
        ASSERT_NE(transform, nullptr);
        EXPECT_NEAR(geographicOf(transform->getMatrix(), osg::Vec3d(), *map).y(), latitude, 1e-6);
    }
}

TEST(SimpleModelSource, RangeLimitsTheVisibility)
{
    osg::ref_ptr<Map> map = new Map;
    struct Case {
        const char* min;
        const char* max;
        bool lod;
        float from, to;
    };
    // Only max_range gives an LOD from 0 to that value. Only min_range gives one from that value
    // to FLT_MAX. Both give the pair itself, and neither leaves the bare transform.
    const Case cases[] = {
        {nullptr, "5000", true, 0.0f, 5000.0f},
        {"100", nullptr, true, 100.0f, FLT_MAX},
        {"100", "900", true, 100.0f, 900.0f},
        {nullptr, nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.min ? c.min : "-") + " " + (c.max ? c.max : "-"));
        Config conf("model");
        conf.add("driver", "simple");
        conf.add("location", "10 20 0");
        conf.add("shader_policy", "inherit");
        if (c.min)
            conf.add("min_range", c.min);
        if (c.max)
            conf.add("max_range", c.max);
        osg::ref_ptr<osg::Group> model = namedModel();
        osg::ref_ptr<osg::Node> node =
            createNode(withNode(SimpleModelOptions(ConfigOptions(conf)), model.get()), map.get());
        auto* lod = dynamic_cast<osg::LOD*>(node.get());
        ASSERT_EQ(lod != nullptr, c.lod);
        if (!lod) {
            EXPECT_NE(dynamic_cast<osg::MatrixTransform*>(node.get()), nullptr);
            continue;
        }
        // The LOD has the placement transform as its single child, with one range entry.
        ASSERT_EQ(lod->getNumChildren(), 1u);
        EXPECT_NE(dynamic_cast<osg::MatrixTransform*>(lod->getChild(0)), nullptr);
        EXPECT_FLOAT_EQ(lod->getMinRange(0), c.from);
        EXPECT_FLOAT_EQ(lod->getMaxRange(0), c.to);
    }
}

TEST(SimpleModelSource, LoadingPrioritiesAndLodScale)
{
    struct Case {
        std::vector<std::pair<const char*, std::string>> keys;
        // The priority scale is multiplied by the configured scale, and the configured offset is
        // added to the offset. The offset is not scaled: scale 3 with offset -1 gives 2*3 = 6 and
        // 3+(-1) = 2.
        float scale, offset;  // of every file of the paged child, which started at 2 and 3
    };
    const std::vector<Case> cases = {
        {{{"loading_priority_offset", "1"}}, 2.0f, 4.0f},
        {{{"loading_priority_scale", "0.5"}}, 1.0f, 3.0f},
        {{{"loading_priority_scale", "3"}, {"loading_priority_offset", "-1"}}, 6.0f, 2.0f},
        {{}, 2.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.empty() ? std::string("none") : c.keys[0].first);
        osg::ref_ptr<osg::Group> model = namedModel();
        osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
        // Both children of the paged LOD start with the same scale and offset, so each must be
        // rewritten alike.
        for (unsigned i = 0; i < 2; ++i) {
            paged->setFileName(i, "cell" + std::to_string(i) + ".osgb");
            paged->setRange(i, 0, 100);
            paged->setPriorityScale(i, 2.0f);
            paged->setPriorityOffset(i, 3.0f);
        }
        // The paged LOD sits two levels below the model. The adjustment therefore has to reach
        // nested nodes, not only direct children.
        model->addChild(new osg::Group);
        model->getChild(0)->asGroup()->addChild(paged.get());
        Config conf("model");
        conf.add("driver", "simple");
        conf.add("shader_policy", "inherit");
        for (const auto& k : c.keys)
            conf.add(k.first, k.second);
        osg::ref_ptr<osg::Node> node =
            createNode(withNode(SimpleModelOptions(ConfigOptions(conf)), model.get()), nullptr);
        // With a null map and no lod_scale, the model itself is returned, adjusted in place.
        ASSERT_EQ(node.get(), model.get());
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_FLOAT_EQ(paged->getPriorityScale(i), c.scale);
            EXPECT_FLOAT_EQ(paged->getPriorityOffset(i), c.offset);
        }
    }

    osg::ref_ptr<osg::Group> model = namedModel();
    osg::ref_ptr<osg::Node> node = createNode(
        withNode(optionsOf({{"lod_scale", "0.25"}, {"shader_policy", "inherit"}}), model.get()), nullptr);
    // A lod_scale becomes a scale override node placed above the model, with the model as its only
    // child.
    auto* scale = dynamic_cast<LODScaleOverrideNode*>(node.get());
    ASSERT_NE(scale, nullptr);
    EXPECT_FLOAT_EQ(scale->getLODScale(), 0.25f);
    ASSERT_EQ(scale->getNumChildren(), 1u);
    EXPECT_EQ(scale->getChild(0), model.get());
}

TEST(SimpleModelSource, ShaderPolicies)
{
    for (const char* word : {"generate", "disable", "inherit"}) {
        SCOPED_TRACE(word);
        // A fresh Geode has no state set. Under the inherit policy, stateSet stays null and
        // program is null.
        osg::ref_ptr<osg::Geode> model = new osg::Geode;
        osg::ref_ptr<osg::Node> node =
            createNode(withNode(optionsOf({{"url", "models/house.osgb"}, {"shader_policy", word}}), model.get()),
                       nullptr);
        ASSERT_EQ(node.get(), model.get());
        osg::StateSet* stateSet = node->getStateSet();
        const osg::StateSet::RefAttributePair* program =
            stateSet ? stateSet->getAttributePair(osg::StateAttribute::PROGRAM) : nullptr;
        // Generate attaches a VirtualProgram named after the url as given, here the relative
        // "models/house.osgb".
        if (std::string(word) == "generate") {
            ASSERT_NE(program, nullptr);
            auto* vp = dynamic_cast<VirtualProgram*>(program->first.get());
            ASSERT_NE(vp, nullptr);
            EXPECT_EQ(vp->getName(), "models/house.osgb");
        } else if (std::string(word) == "disable") {
            // Disable attaches an empty osg::Program switched OFF with OVERRIDE, so programs set
            // higher in the scene cannot reach the model.
            ASSERT_NE(program, nullptr);
            auto* plain = dynamic_cast<osg::Program*>(program->first.get());
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(plain->getNumShaders(), 0u);
            EXPECT_EQ(program->second, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
        } else {
            EXPECT_EQ(program, nullptr);
        }
    }
}

TEST(SimpleModelSource, NothingToReadGivesNullOrAnEmptyPlacement)
{
    skyvue::test::ScopedEarthLog log;
    osg::ref_ptr<Map> map = new Map;
    // The temporary folder exists but holds no file of this name.
    const std::string missing = skyvue::test::makeTempDir("SimpleModelMissing") + "none.osgb";
    EXPECT_EQ(createNode(optionsOf({{"url", missing}}), map.get()), nullptr);
    // Both a url that cannot be read and no url at all give null when there is no location.
    EXPECT_EQ(createNode(optionsOf({}), map.get()), nullptr);

    osg::ref_ptr<osg::Node> node =
        createNode(optionsOf({{"url", missing}, {"location", "1 2 3"}, {"max_range", "50"}}), map.get());
    auto* lod = dynamic_cast<osg::LOD*>(node.get());
    ASSERT_NE(lod, nullptr);
    auto* transform = dynamic_cast<osg::MatrixTransform*>(lod->getChild(0));
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getNumChildren(), 0u);
    // The success message is logged only when a model was actually read.
    EXPECT_TRUE(log->matching("model is read succeed").empty());
}

namespace {

// A reader that cannot open files the way osgEarth asks (with its URI context in the options),
// as osgEarth's own read fails for a name it cannot open; the registry's plain read succeeds.
class PickyReader : public TextReaderWriter
{
public:
    using TextReaderWriter::TextReaderWriter;
    // Any read that carries osgEarth's URI referrer in its plugin data fails. The fallback path,
    // which reads without that data, is the only way such a file loads.
    ReadResult readNode(const std::string& fileName, const Options* options) const override
    {
        if (options && !options->getPluginStringData("osgEarth::URIContext::referrer").empty())
            return ReadResult::FILE_NOT_FOUND;
        return TextReaderWriter::readNode(fileName, options);
    }
};

// Picky readers for a test extension and for "zip", a fresh cache folder and the registry
// options the engine installs.
class SimpleModelFallback : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder named after the test, so cache contents from one
    // test never show up in another.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = skyvue::test::makeTempDir(std::string("SimpleModelFallback_") + info->name());
        cacheDir = dir + "cache";
        // The readers are added before the cache is installed. The "zip" picky reader then handles
        // zip names in this fixture.
        registry->addReaderWriter(picky.get());
        registry->addReaderWriter(zip.get());
        // The registry options are saved so TearDown can put them back.
        savedOptions = registry->getOptions();
        registry->setOptions(new osgDB::Options("WriteImageHint=IncludeData"));
        cache = new osgDB::FileCache(cacheDir);
        registry->setFileCache(cache.get());
    }
    // Teardown undoes SetUp in reverse order. Otherwise later tests would read through this
    // fixture's cache and picky readers.
    void TearDown() override
    {
        registry->setFileCache(nullptr);
        registry->setOptions(savedOptions.get());
        registry->removeReaderWriter(zip.get());
        registry->removeReaderWriter(picky.get());
    }

    // The map is null, so the result is the read model itself and its name identifies the file
    // read. "<null>" marks a failed read in the comparisons.
    std::string nameRead(const std::string& url)
    {
        osg::ref_ptr<osg::Node> node = createNode(optionsOf({{"url", url}, {"shader_policy", "inherit"}}), nullptr);
        return node.valid() ? node->getName() : std::string("<null>");
    }
    // The count covers only reads of files under the source folder, which both picky readers
    // report. Reads from the cache are left out.
    int sourceReads() const { return picky->readsUnder(dir + "src") + zip->readsUnder(dir + "src"); }

    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<PickyReader> picky = new PickyReader("skyvuepicky");
    osg::ref_ptr<PickyReader> zip = new PickyReader("zip");
    osg::ref_ptr<osgDB::Options> savedOptions;
    osg::ref_ptr<osgDB::FileCache> cache;
    std::string dir, cacheDir;
};

}  // namespace

// The fallback reads through the file cache: a zip model is kept as osgb, other names as they
// are; the second read comes from the cache; the NOTICE line names the file in UTF-8.
TEST_F(SimpleModelFallback, ReadsThroughTheFileCacheWithTheZipKeyRule)
{
    struct Case {
        std::string file;
        std::string entry;  // the cache entry, relative to the cache folder
    };
    // src ends in a slash, so file names are appended to it directly.
    const std::string src = dir + "src/";
    // Each cache key is the absolute source path without its leading slash. "house.zip" is keyed
    // as "house.osgb", while "hall.ZIP" keeps its name: the zip rule matches only the lower-case
    // extension.
    const Case cases[] = {
        {"house.zip", src.substr(1) + "house.osgb"},
        {"hall.ZIP", src.substr(1) + "hall.ZIP"},
        {"模型.skyvuepicky", src.substr(1) + "模型.skyvuepicky"},
    };
    std::set<std::string> entries;
    int reads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        skyvue::test::ScopedEarthLog log;
        // The source model's content, returned as its name when read, is "model of " plus the file
        // name.
        TextReaderWriter::writeModel(src + c.file, "model of " + c.file);
        EXPECT_EQ(nameRead(src + c.file), "model of " + c.file);
        // Each new file costs exactly one source read.
        EXPECT_EQ(sourceReads(), ++reads);
        entries.insert(c.entry);
        // The cache gains exactly one entry per new file, so the set grows by one each time.
        EXPECT_EQ(filesUnder(cacheDir), entries);
        // The NOTICE line appears once per source read, with the file name after "..".
        EXPECT_EQ(log->count("[osgEarth]  model is read succeed .." + c.file), 1);

        // Once cached, the source is not read again.
        EXPECT_EQ(nameRead(src + c.file), "model of " + c.file);
        EXPECT_EQ(sourceReads(), reads);
    }

    // Without a file cache the fallback reads the source every time and caches nothing.
    registry->setFileCache(nullptr);
    // With no cache, both reads go to the source. The total therefore rises by two and the cache
    // folder is untouched.
    EXPECT_EQ(nameRead(src + "house.zip"), "model of house.zip");
    EXPECT_EQ(nameRead(src + "house.zip"), "model of house.zip");
    EXPECT_EQ(sourceReads(), reads + 2);
    EXPECT_EQ(filesUnder(cacheDir), entries);
}

// A url whose key would lead out of the cache folder is read, but nothing is written outside.
TEST_F(SimpleModelFallback, KeysLeavingTheCacheFolderAreReadButNotCached)
{
    TextReaderWriter::writeModel(dir + "src/m.skyvuepicky", "escaper");
    std::string climbToRoot;
    // Forty "../" steps climb past any depth of dir. Above the root, ".." stays at the root, so
    // the url still names the same file.
    for (int i = 0; i < 40; ++i)
        climbToRoot += "../";
    // The test relies on dir being an absolute path starting with a slash, so dropping that slash
    // and adding the root gives the same file.
    ASSERT_EQ(dir[0], '/');
    const std::string url = "/" + climbToRoot + dir.substr(1) + "src/m.skyvuepicky";
    EXPECT_EQ(nameRead(url), "escaper");
    EXPECT_EQ(nameRead(url), "escaper");
    // Both reads reach the source. With no cache entry written, the second read cannot come from
    // the cache.
    EXPECT_EQ(picky->readsUnder(""), 2);
    // Only the source file is found under dir, so no cache folder or entry was created anywhere
    // beneath it.
    EXPECT_EQ(filesUnder(dir), std::set<std::string>{"src/m.skyvuepicky"});
}

// Pager threads read models at once: every read gets the model and the cache holds one whole
// entry, never a partial file.
TEST_F(SimpleModelFallback, ConcurrentReadsShareOneWholeEntry)
{
    const std::string url = dir + "src/busy.zip";
    TextReaderWriter::writeModel(url, "busy");
    constexpr int kThreads = 6;
    std::vector<std::string> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            osg::ref_ptr<ModelSource> source = sourceOf(optionsOf({{"url", url}, {"shader_policy", "inherit"}}));
            osg::ref_ptr<osg::Node> node = source ? source->createNode(nullptr, nullptr) : nullptr;
            names[t] = node.valid() ? node->getName() : "<null>";
        });
    for (auto& thread : threads)
        thread.join();
    for (const std::string& name : names)
        EXPECT_EQ(name, "busy");
    // Six concurrent reads leave exactly one cache entry, busy.osgb, under the zip key rule.
    EXPECT_EQ(filesUnder(cacheDir), std::set<std::string>{dir.substr(1) + "src/busy.osgb"});
    // A later read still gets the whole model.
    EXPECT_EQ(nameRead(url), "busy");
}

// Several threads ask a model layer for its graph at once: one source, one graph, for all.
TEST(SimpleModelLayer, GraphIsMadeOnceForConcurrentCallers)
{
    const std::string dir = skyvue::test::makeTempDir("SimpleModelLayerThreads");
    osg::ref_ptr<osg::Group> model = namedModel("from file");
    model->addChild(new osg::Geode);
    // The model is written in the osgt format and read back through the layer by its url.
    ASSERT_TRUE(osgDB::writeNodeFile(*model, dir + "m.osgt"));
    Config conf("model");
    conf.add("name", "threads");
    conf.add("driver", "simple");
    conf.add("url", dir + "m.osgt");
    conf.add("location", "10 20 30");
    // Only the layer configuration names the driver here. The layer makes its own source from it.
    osg::ref_ptr<ModelLayer> layer = new ModelLayer(ModelLayerOptions(conf));
    osg::ref_ptr<Map> map = new Map;

    constexpr int kThreads = 6;
    std::vector<osg::Group*> graphs(kThreads);
    std::vector<ModelSource*> sources(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // All threads call getOrCreateSceneGraph at once with the same map. Each records the
            // graph pointer it gets and the layer's source.
            graphs[t] = layer->getOrCreateSceneGraph(map.get(), nullptr);
            sources[t] = layer->getModelSource();
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(graphs[0], nullptr);
    ASSERT_NE(sources[0], nullptr);
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(graphs[t], graphs[0]);
        EXPECT_EQ(sources[t], sources[0]);
    }
    // The layer graph has a single child: the placement transform made for the location, with the
    // file's group under it.
    ASSERT_EQ(graphs[0]->getNumChildren(), 1u);
    auto* transform = dynamic_cast<osg::MatrixTransform*>(graphs[0]->getChild(0));
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getChild(0)->getName(), "from file");
}

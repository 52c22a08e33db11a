// The globe library on its own: its pseudo-file reader, its place in the viewer's scene,
// model placement by geographic position, the view point text and the pick switch.
#include "engine/BimRegistration.h"
#include "pluginearth/PluginEarth.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"
#include "util/ReadPluginFile.h"

#include <osg/UserDataContainer>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

osg::ref_ptr<PluginEarth> readGlobe()
{
    osg::ref_ptr<osg::Object> object = osgDB::readPluginFile(".PluginEarth", osgDB::Registry::instance()->getOptions());
    return dynamic_cast<PluginEarth*>(object.get());
}

struct BoundGlobe {
    osgViewer::Viewer viewer;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::observer_ptr<PluginEarth> globe;

    BoundGlobe()
    {
        osg::ref_ptr<PluginEarth> made = readGlobe();
        made->initPlugin(&viewer, root.get());
        globe = made.get();
    }
    PluginEarth* operator->() const { return globe.get(); }
};

bool hasHandler(osgViewer::Viewer& viewer, osgGA::GUIEventHandler* handler)
{
    auto& handlers = viewer.getEventHandlers();
    return std::find(handlers.begin(), handlers.end(), handler) != handlers.end();
}

TEST(PluginEarth, EachReadOfThePseudoFileMakesANewGlobe)
{
    osg::ref_ptr<PluginEarth> a = readGlobe();
    osg::ref_ptr<PluginEarth> b = readGlobe();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->getMapNode(), nullptr) << "no map before it is bound to a viewer";
}

TEST(PluginEarth, LivesAsLongAsTheRootGroupItHangsOn)
{
    osg::observer_ptr<PluginEarth> observed;
    {
        BoundGlobe bound;
        observed = bound.globe;
        ASSERT_TRUE(observed.valid()) << "the root keeps the globe nobody else holds";
        ASSERT_TRUE(bound->getMapNode());
        EXPECT_TRUE(bound.root->containsNode(bound->getMapNode()));
        EXPECT_EQ(std::string(bound->getMapNode()->className()), "MapNode");

        osgEarth::MapNode* first = bound->getMapNode();
        bound->initPlugin(&bound.viewer, bound.root.get());
        EXPECT_EQ(bound->getMapNode(), first) << "a second bind changes nothing";
    }
    EXPECT_FALSE(observed.valid());
}

TEST(PluginEarth, EarthFileReplacesTheMapAndAMissingOneKeepsIt)
{
    // The engine library registers the ".earth" reader when it loads, as in the plug-in's
    // process; using it here keeps the linker from dropping it as unneeded.
    ASSERT_TRUE(std::any_of(bimRegistrations().begin(), bimRegistrations().end(),
                            [](const BimRegistration& r) { return r.name == "earth"; }));
    BoundGlobe bound;
    const std::string dir = skyvue::test::makeTempDir("pluginearth-earthfile");
    std::string file = dir + "/city.earth";
    std::ofstream(file) << "<map name=\"city\"><image name=\"streets\" driver=\"google\"/></map>\n";

    osgEarth::MapNode* before = bound->getMapNode();
    bound->loadearthfile(file);
    osgEarth::MapNode* loaded = bound->getMapNode();
    EXPECT_NE(loaded, before);
    EXPECT_EQ(loaded->getName(), "city.earth");
    EXPECT_TRUE(bound.root->containsNode(loaded));
    EXPECT_FALSE(bound.root->containsNode(before));
    // The map is the file's.
    EXPECT_EQ(loaded->getMap()->getMapOptions().name().value(), "city");
    osgEarth::ImageLayerVector images;
    loaded->getMap()->getImageLayers(images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->getName(), "streets");

    std::string broken = dir + "/broken.earth";
    std::ofstream(broken) << "not xml at all";
    std::string missing = dir + "/none.earth";
    for (std::string* path : {&missing, &broken}) {
        bound->loadearthfile(*path);
        EXPECT_EQ(bound->getMapNode(), loaded) << *path;
    }
}

// The world point of a placed model's origin, back in geographic terms.
osg::Vec3d placedAt(PluginEarth& globe, unsigned child)
{
    auto* transform = dynamic_cast<osg::MatrixTransform*>(globe.getMapNode()->getChild(child));
    EXPECT_TRUE(transform);
    osg::Vec3d geo;
    globe.getMapNode()->getMapSRS()->transformFromWorld(transform->getMatrix().getTrans(), geo);
    return geo;
}

TEST(PluginEarth, PlacesModelsByGeographicPosition)
{
    BoundGlobe bound;
    struct Case {
        osg::Vec3d position, rotation;
    } cases[] = {
        {{116.397, 39.9087, 52.3}, {0, 0, 0}},
        {{-73.9857, 40.7484, 0.0}, {90, 0, 0}},
        {{151.2093, -33.8688, 1200.5}, {30, 10, -5}},
    };
    // Placed models follow the map node's own children (its terrain and model-layer group).
    unsigned child = bound->getMapNode()->getNumChildren();
    for (Case& c : cases) {
        osg::ref_ptr<osg::Group> model = new osg::Group;
        model->setName("schedule");
        bound->loadModelToEarth2(model.get(), c.position, c.rotation);
        const osg::Vec3d geo = placedAt(*bound.globe, child++);
        EXPECT_NEAR(geo.x(), c.position.x(), 1e-7);
        EXPECT_NEAR(geo.y(), c.position.y(), 1e-7);
        EXPECT_NEAR(geo.z(), c.position.z(), 1e-3);
    }

    // A model read from a file goes to the view point.
    const std::string dir = skyvue::test::makeTempDir("pluginearth-model");
    ASSERT_TRUE(skyvue::test::writeNode(*skyvue::test::makeModel({{"Door [1]", {0, 0, 0}}}), dir + "/m.osgt"));
    bound->setviewpoint("8.5417,47.3769,408");
    bound->loadModelToEarth(dir + "/m.osgt");
    const osg::Vec3d geo = placedAt(*bound.globe, child);
    EXPECT_NEAR(geo.x(), 8.5417, 1e-7);
    EXPECT_NEAR(geo.y(), 47.3769, 1e-7);
    EXPECT_NEAR(geo.z(), 408.0, 1e-3);

    const unsigned placed = bound->getMapNode()->getNumChildren();
    bound->loadModelToEarth(dir + "/missing.osgt");
    EXPECT_EQ(bound->getMapNode()->getNumChildren(), placed);
}

TEST(PluginEarth, ViewPointText)
{
    osg::ref_ptr<PluginEarth> globe = readGlobe();
    EXPECT_EQ(globe->getviewpoint(), "0,0,0,0,-90,2e+07");
    struct Case {
        const char* given;
        const char* read;
    } cases[] = {
        {"116.397,39.9087,52.3,10,-45,1500", "116.397,39.9087,52.3,10,-45,1500"},
        {" 1.5 , 2.25 ", "1.5,2.25,52.3,10,-45,1500"},                 // the rest keep their values
        {"0.1,0.2,0.30000000000000004", "0.1,0.2,0.30000000000000004,10,-45,1500"},
        {"north,2", "0.1,0.2,0.30000000000000004,10,-45,1500"},        // refused whole
        {"1,2,3,4,5,6,7", "0.1,0.2,0.30000000000000004,10,-45,1500"},  // too many
        {"", "0.1,0.2,0.30000000000000004,10,-45,1500"},
        {"1,,3", "0.1,0.2,0.30000000000000004,10,-45,1500"},
        {"nan", "0.1,0.2,0.30000000000000004,10,-45,1500"},
    };
    for (const Case& c : cases) {
        globe->setviewpoint(c.given);
        EXPECT_EQ(globe->getviewpoint(), c.read) << "after \"" << c.given << "\"";
    }
}

TEST(PluginEarth, PointPickingIsAViewerHandlerOnlyWhileOn)
{
    BoundGlobe bound;
    EXPECT_FALSE(hasHandler(bound.viewer, bound->pickHandler()));
    for (bool on : {true, true, false, true, false, false}) {
        bound->QueryModelInfo(on);
        EXPECT_EQ(hasHandler(bound.viewer, bound->pickHandler()), on);
        EXPECT_EQ(std::count(bound.viewer.getEventHandlers().begin(), bound.viewer.getEventHandlers().end(),
                             bound->pickHandler()),
                  on ? 1 : 0);
    }
}

}  // namespace

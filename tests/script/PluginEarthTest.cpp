// The globe library on its own: its pseudo-file reader, its place in the viewer's scene,
// model placement by geographic position, the view point text and the pick switch.
#include "engine/BimRegistration.h"
#include "pluginearth/PluginEarth.h"
#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"
#include "util/ReadPluginFile.h"

#include <osgEarth/MapSettings>

#include <osg/UserDataContainer>
#include <osgGA/FirstPersonManipulator>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/TrackballManipulator>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        std::string globe = "__globe.earth";
        bound->loadearthfile(globe);
        ASSERT_TRUE(bound->getMapNode());
        EXPECT_TRUE(bound.root->containsNode(bound->getMapNode()));
        EXPECT_EQ(std::string(bound->getMapNode()->className()), "MapNode");

        osgEarth::MapNode* first = bound->getMapNode();
        bound->initPlugin(&bound.viewer, bound.root.get());
        EXPECT_EQ(bound->getMapNode(), first) << "a second bind changes nothing";
    }
    EXPECT_FALSE(observed.valid());
}

// Without an earth file there is no map, so no terrain engine is made (an empty map's engine
// warns that it has no root tiles), and what needs a map copes without one.
TEST(PluginEarth, NoMapUntilAnEarthFileGivesOne)
{
    skyvue::test::ScopedEarthLog log(osg::WARN);
    {
        BoundGlobe bound;
        const osg::ref_ptr<PluginEarth> held = bound.globe.get();  // as the script object holds it
        for (int attach = 0; attach < 2; ++attach) {
            EXPECT_EQ(bound->getMapNode(), nullptr);
            EXPECT_EQ(bound.root->getNumChildren(), 0u);
            osg::Vec3d position(8.5417, 47.3769, 408), rotation;
            osg::ref_ptr<osg::Group> model = new osg::Group;
            bound->loadModelToEarth2(model.get(), position, rotation);
            bound->placeAtViewPoint(model.get());
            EXPECT_EQ(model->getNumParents(), 0u) << "a model placed with no map to stand on";
            bound->QueryModelInfo(true);
            bound->QueryModelInfo(false);
            EXPECT_EQ(bound.viewer.getCameraManipulator(), nullptr) << "the viewer's camera is left alone";
            bound->detachPlugin();
            bound->initPlugin(&bound.viewer, bound.root.get());
        }
    }
    EXPECT_EQ(log->matching("Couldn't make tile").size(), 0u);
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

// An earth file by URL is read by the earth reader itself, whatever follows its path, so a server
// that sends far more than an earth file may hold has its transfer ended there, once, whether or
// not it states the length; the map stays as it was, and one line says why.
TEST(PluginEarth, EarthFilesByUrlEndTheirTransferAtTheLongestEarthFile)
{
    ASSERT_TRUE(std::any_of(bimRegistrations().begin(), bimRegistrations().end(),
                            [](const BimRegistration& r) { return r.name == "earth"; }));
    BoundGlobe bound;
    skyvue::test::HttpTestServer server;
    server.serveBody("/maps/city.earth", "<map name=\"city\"><image name=\"streets\" driver=\"google\"/></map>",
                     "application/xml");
    std::string url = server.url("/maps/city.earth");
    bound->loadearthfile(url);
    osgEarth::MapNode* city = bound->getMapNode();
    ASSERT_EQ(city->getMap()->getMapOptions().name().value(), "city");

    constexpr std::uint64_t kFlood = std::uint64_t(256) << 20;
    skyvue::test::HttpTestServer::Reply flood;
    flood.contentType = "application/xml";
    flood.body = "<map name=\"flood\"><!-- ";
    flood.fillBytes = kFlood;
    flood.fillByte = 'x';
    server.route("/maps/stated.earth", flood);
    server.route("/maps/STATED.EARTH", flood);
    flood.omitContentLength = true;
    server.route("/maps/unstated.earth", flood);
    struct Case {
        std::string location;
        std::string path;   // as the server sees it
        std::string named;  // in the reader's line
    };
    const Case cases[] = {
        {server.url("/maps/stated.earth"), "/maps/stated.earth", server.url("/maps/stated.earth")},
        {server.url("/maps/unstated.earth"), "/maps/unstated.earth", server.url("/maps/unstated.earth")},
        {server.url("/maps/stated.earth?token=1"), "/maps/stated.earth", server.url("/maps/stated.earth?token=1")},
        {server.url("/maps/unstated.earth#frag"), "/maps/unstated.earth", server.url("/maps/unstated.earth#frag")},
        {server.url("/maps/STATED.EARTH"), "/maps/STATED.EARTH", server.url("/maps/STATED.EARTH")},
        {"server:" + server.url("/maps/stated.earth?token=1"), "/maps/stated.earth",
         server.url("/maps/stated.earth?token=1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        skyvue::test::ScopedEarthLog log(osg::WARN);
        const int requests = server.requestCount(c.path);
        const std::uint64_t sent = server.floodBytesSent(c.path);
        url = c.location;
        bound->loadearthfile(url);
        EXPECT_EQ(bound->getMapNode(), city);
        EXPECT_EQ(server.requestCount(c.path), requests + 1);
        // What the sockets held when the transfer ended may have been sent too, no more.
        EXPECT_LT(server.floodBytesSent(c.path) - sent, kFlood / 4);
        EXPECT_EQ(log->matching("refused"),
                  std::vector<std::string>{"[osgEarth]* [ReaderWriterEarth] Earth file \"" + c.named +
                                           "\" refused: it is longer than " +
                                           std::to_string(osgEarth::getMapSettings().maxEarthFileBytes) +
                                           " bytes, the most an earth file may hold (SKYVUE_EARTH_MAX_BYTES)"});
    }

    // An earth file that fits is read whatever follows its path.
    url = server.url("/maps/city.earth?token=1#top");
    bound->loadearthfile(url);
    EXPECT_NE(bound->getMapNode(), city);
    EXPECT_EQ(bound->getMapNode()->getMap()->getMapOptions().name().value(), "city");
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
    std::string globe = "__globe.earth";
    bound->loadearthfile(globe);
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

// The camera as a manipulator's matrix puts it, by the view point maths.
void expectCameraAt(const osg::Matrixd& matrix, const std::string& text)
{
    pluginearth::ViewPoint view;
    ASSERT_TRUE(pluginearth::parseViewPoint(text, view, view));
    osg::ref_ptr<osg::EllipsoidModel> wgs84 = new osg::EllipsoidModel;
    const pluginearth::CameraPose expected = pluginearth::cameraPoseOf(view, *wgs84);
    const pluginearth::CameraPose actual = pluginearth::cameraPoseOfMatrix(matrix);
    EXPECT_LT((actual.eye - expected.eye).length(), 1e-6) << text;
    EXPECT_LT((actual.forward - expected.forward).length(), 1e-9) << text;
    EXPECT_LT((actual.up - expected.up).length(), 1e-9) << text;
}

// With a map shown, the globe's manipulator stands in the place of the viewer's first one (the
// engine's trackball) and puts the camera at the view point; when another one drives the camera
// (the fly-through), the view point is read from the camera; a detach gives the first one back
// and keeps where the camera looked.
TEST(PluginEarth, ViewPointsMoveTheCamera)
{
    osgViewer::Viewer viewer;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    viewer.setSceneData(root.get());
    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> keys = new osgGA::KeySwitchMatrixManipulator;
    osg::ref_ptr<osgGA::TrackballManipulator> trackball = new osgGA::TrackballManipulator;
    osg::ref_ptr<osgGA::FirstPersonManipulator> fly = new osgGA::FirstPersonManipulator;
    keys->addMatrixManipulator('1', "trallball", trackball.get());
    keys->addMatrixManipulator('2', "FPM", fly.get());
    viewer.setCameraManipulator(keys.get(), false);
    osg::ref_ptr<PluginEarth> globe = readGlobe();
    globe->initPlugin(&viewer, root.get());

    globe->setviewpoint("116.397,39.9087,52.3,30,-45,1500");
    EXPECT_EQ(keys->getCurrentMatrixManipulator(), trackball.get()) << "no map: the trackball keeps the camera";
    EXPECT_EQ(globe->getviewpoint(), "116.397,39.9087,52.3,30,-45,1500");

    std::string file = "__globe.earth";
    globe->loadearthfile(file);
    ASSERT_TRUE(globe->getMapNode());
    EXPECT_EQ(keys->getMatrixManipulatorWithIndex(0), globe->manipulator());
    EXPECT_EQ(keys->getMatrixManipulatorWithIndex(1), fly.get());
    EXPECT_EQ(keys->getCurrentMatrixManipulator(), globe->manipulator());
    EXPECT_TRUE(viewer.getCamera()->getClampProjectionMatrixCallback());
    expectCameraAt(keys->getMatrix(), "116.397,39.9087,52.3,30,-45,1500");

    // The view point read is where the camera's line of sight meets the ground (the ellipsoid:
    // no terrain is drawn here), a little beyond the point given above it; the same when the
    // fly-through takes the camera where it was.
    pluginearth::ViewPoint read;
    const auto expectGroundLookedAt = [&](const std::string& driver) {
        ASSERT_TRUE(pluginearth::parseViewPoint(globe->getviewpoint(), read, read)) << driver;
        EXPECT_NEAR(read.height, 0.0, 1e-6) << driver;
        EXPECT_NEAR(read.heading, 30.0, 1e-3) << driver;
        EXPECT_NEAR(read.pitch, -45.0, 1e-3) << driver;
        EXPECT_NEAR(read.range, 1500.0 + 52.3 * std::sqrt(2.0), 0.1) << driver;
        EXPECT_NEAR(read.longitude, 116.397, 1e-3) << driver;
        EXPECT_NEAR(read.latitude, 39.9087, 1e-3) << driver;
    };
    expectGroundLookedAt("the globe's manipulator");
    keys->selectMatrixManipulator(1);
    viewer.getCamera()->setViewMatrix(keys->getInverseMatrix());  // as the next frame does
    expectGroundLookedAt("the fly-through");

    // A view point takes the camera back, the numbers left out kept from where it looked.
    globe->setviewpoint("10,20");
    EXPECT_EQ(keys->getCurrentMatrixManipulator(), globe->manipulator());
    pluginearth::ViewPoint expected = read;
    expected.longitude = 10;
    expected.latitude = 20;
    EXPECT_EQ(globe->getviewpoint(), pluginearth::formatViewPoint(expected));
    expectCameraAt(keys->getMatrix(), pluginearth::formatViewPoint(expected));

    // A text that does not read changes nothing.
    globe->setviewpoint("10,north");
    EXPECT_EQ(globe->getviewpoint(), pluginearth::formatViewPoint(expected));

    globe->detachPlugin();
    EXPECT_EQ(keys->getMatrixManipulatorWithIndex(0), trackball.get());
    EXPECT_EQ(keys->getCurrentMatrixManipulator(), trackball.get());
    EXPECT_FALSE(viewer.getCamera()->getClampProjectionMatrixCallback());
    expectCameraAt(trackball->getMatrix(), pluginearth::formatViewPoint(expected));
    EXPECT_EQ(globe->getviewpoint(), pluginearth::formatViewPoint(expected));

    // A viewer without a manipulator has its camera moved by its host: the globe puts it at the
    // view point kept, and at view points set, and reads the view point from it.
    osgViewer::Viewer next;
    next.setSceneData(root.get());
    globe->initPlugin(&next, root.get());
    EXPECT_EQ(next.getCameraManipulator(), nullptr);
    expectCameraAt(next.getCamera()->getInverseViewMatrix(), pluginearth::formatViewPoint(expected));
    const double a = osg::WGS_84_RADIUS_EQUATOR;
    next.getCamera()->setViewMatrixAsLookAt(osg::Vec3d(a + 1e6, 0, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    ASSERT_TRUE(pluginearth::parseViewPoint(globe->getviewpoint(), read, read));
    const double looked[] = {read.longitude, read.latitude, read.height, read.heading, read.pitch, read.range};
    const double down[] = {0, 0, 0, 0, -90, 1e6};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(looked[i], down[i], 1e-6) << globe->getviewpoint();
    globe->setviewpoint("8,9");
    expectCameraAt(next.getCamera()->getInverseViewMatrix(), "8,9," + globe->getviewpoint().substr(4));
    globe->detachPlugin();
    EXPECT_EQ(next.getCameraManipulator(), nullptr);
    EXPECT_FALSE(next.getCamera()->getClampProjectionMatrixCallback());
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

/*
 * Checks what a default MapNode reports, how findMapNode finds a MapNode from any node in its
 * subgraph by looking upward, and where a PlaceNode puts its icon and how it clamps the icon's
 * opacity.
 */
#include <osgEarth/Annotation/PlaceNode>
#include <osgEarth/MapNode>

#include <gtest/gtest.h>

#include <osg/AutoTransform>

using namespace osgEarth;

TEST(MapNode, IsANodeWithItsMapsReference)
{
    osg::ref_ptr<MapNode> byDefault = new MapNode();
    ASSERT_NE(byDefault->getMapSRS(), nullptr);
    // The comparison is by pointer, so the test expects create to return the very SRS object the
    // node holds.
    EXPECT_EQ(byDefault->getMapSRS(), SpatialReference::create("wgs84"));
    EXPECT_TRUE(byDefault->isGeocentric());
    EXPECT_STREQ(byDefault->className(), "MapNode");
    EXPECT_STREQ(byDefault->libraryName(), "osgEarth");

    osg::ref_ptr<Map> map = new Map(SpatialReference::create("epsg:4326"));
    osg::ref_ptr<MapNode> node = new MapNode(map.get());
    EXPECT_EQ(node->getMap(), map.get());
    osg::ref_ptr<osg::Node> asNode = node.get();
    // A MapNode is a group, so it can take children.
    EXPECT_NE(asNode->asGroup(), nullptr);
}

TEST(MapNode, FoundAboveAnyNodeOfItsGraph)
{
    osg::ref_ptr<osg::Group> root = new osg::Group();
    osg::ref_ptr<MapNode> mapNode = new MapNode();
    osg::ref_ptr<osg::Group> mid = new osg::Group();
    osg::ref_ptr<osg::Node> leaf = new osg::Node();
    root->addChild(mapNode.get());
    mapNode->addChild(mid.get());
    mid->addChild(leaf.get());

    EXPECT_EQ(MapNode::findMapNode(leaf.get()), mapNode.get());
    EXPECT_EQ(MapNode::findMapNode(mapNode.get()), mapNode.get());
    // root lies above the map node, and the one-argument form only looks at the node itself and
    // its parents.
    EXPECT_EQ(MapNode::findMapNode(root.get()), nullptr);
    EXPECT_EQ(MapNode::findMapNode(nullptr), nullptr);
}

TEST(PlaceNode, SitsAtItsGeographicPlaceAndClampsOpacity)
{
    osg::ref_ptr<MapNode> mapNode = new MapNode();
    osg::ref_ptr<osg::Image> icon = new osg::Image();
    icon->allocateImage(8, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    const osg::Vec3d where(116.39, 39.91, 50.0);
    osg::ref_ptr<Annotation::PlaceNode> place =
        new Annotation::PlaceNode(mapNode.get(), where, icon.get(), "buoy");
    mapNode->addChild(place.get());

    osg::Vec3d world;
    mapNode->getMapSRS()->transformToWorld(where, world);
    ASSERT_EQ(place->getNumChildren(), 1u);
    auto* xform = dynamic_cast<osg::AutoTransform*>(place->getChild(0));
    ASSERT_NE(xform, nullptr);
    // The AutoTransform sits at the world position of the geographic point.
    EXPECT_NEAR((xform->getPosition() - world).length(), 0.0, 1e-6);
    // The bound is allowed 10 units of slack from the world point, to leave room for the icon's
    // geometry.
    EXPECT_NEAR(place->getBound().center().length(), world.length(), 10.0);
    EXPECT_EQ(place->getName(), "buoy");

    // Values outside 0..1 are clamped: -2 gives 0 and 7.5 gives 1.
    const struct { float in, out; } opacities[] = {{0.3f, 0.3f}, {1.0f, 1.0f}, {0.0f, 0.0f},
                                                   {-2.0f, 0.0f}, {7.5f, 1.0f}};
    for (const auto& o : opacities) {
        place->setImageTranspareny(o.in);
        EXPECT_FLOAT_EQ(place->getImageTranspareny(), o.out) << o.in;
    }
}

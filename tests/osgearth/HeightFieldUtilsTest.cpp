/*
 * Unit tests for osgEarth's HeightFieldUtils, built on two small grid makers: ramp gives each post
 * a height that encodes its column and row, and flat fills a square grid with one value. The tests
 * pin down sampling at normalized (u, v) locations under each interpolation mode and how grids
 * with fewer than two posts along either axis are handled. They also cover falling back to other
 * posts when some hold NO_DATA_VALUE, lookups through a HeightFieldNeighborhood past the centre
 * tile's edges, and the reference heightfield, cluster-culling callback and degree-scaling
 * helpers.
 */
#include <osgEarth/HeightFieldUtils>
#include <osgEarth/Profile>
#include <osgEarth/TileKey>

#include <gtest/gtest.h>

#include <cmath>

using namespace osgEarth;

namespace {

// Heights h(c, r) = 10 c + r on a cols x rows grid.
osg::ref_ptr<osg::HeightField> ramp(unsigned cols, unsigned rows)
{
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(cols, rows);
    // For example ramp(2, 2) holds 0 and 10 in row 0 and 1 and 11 in row 1, so any sampled value
    // shows which post or posts it came from.
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) hf->setHeight(c, r, 10.0f * c + r);
    return hf;
}

osg::ref_ptr<osg::HeightField> flat(float h, unsigned n = 3)
{
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(n, n);
    // Writing through the float array sets all n x n posts to h.
    for (float& v : *hf->getFloatArray()) v = h;
    return hf;
}

TEST(HeightFieldUtils, InterpolationModes)
{
    // One cell: south-west 0, south-east 10, north-west 1, north-east 20 (not planar).
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(2, 2);
    hf->setHeight(0, 0, 0);
    hf->setHeight(1, 0, 10);
    hf->setHeight(0, 1, 1);
    hf->setHeight(1, 1, 20);
    struct Case {
        ElevationInterpolation mode;
        double u, v;
        float expected;
    };
    // Bilinear at the centre averages the four posts: (0 + 10 + 1 + 20) / 4 = 7.75, and at (0.25,
    // 0) it is 0 + 0.25 * 10 = 2.5. Nearest at (0.4, 0.6) picks column 0, row 1, whose post is 1.
    const Case cases[] = {
        {INTERP_BILINEAR, 0.5, 0.5, 7.75f},
        {INTERP_BILINEAR, 1.0, 1.0, 20.0f},
        {INTERP_BILINEAR, 0.25, 0.0, 2.5f},
        {INTERP_NEAREST, 0.4, 0.6, 1.0f},
        {INTERP_NEAREST, 0.6, 0.4, 10.0f},
        {INTERP_TRIANGULATE, 0.5, 0.5, 10.0f},   // on the diagonal: between 0 and 20
        {INTERP_TRIANGULATE, 0.75, 0.25, 10.0f},  // south-east triangle: 0 + 10*0.75 + 10*0.25
        {INTERP_TRIANGULATE, 0.25, 0.75, 5.5f},   // north-west triangle: 0 + 1*0.75 + 19*0.25
        {INTERP_AVERAGE, 0.0, 0.0, 0.0f},         // exactly on a post: the post
        {INTERP_AVERAGE, 0.5, 0.5, 7.75f},        // area-weighted: bilinear's numbers
        {INTERP_AVERAGE, 0.25, 0.0, 2.5f},
    };
    // The streamed text names the failing case. After the loop, (2.0, -1.0) is expected to act as
    // u = 1, v = 0, the south-east post, 10.
    for (const Case& c : cases)
        EXPECT_NEAR(HeightFieldUtils::getHeightAtNormalizedLocation(hf.get(), c.u, c.v, c.mode), c.expected, 1e-5)
            << "mode " << c.mode << " at " << c.u << "," << c.v;

    // Outside the unit square the edge posts hold.
    EXPECT_NEAR(HeightFieldUtils::getHeightAtNormalizedLocation(hf.get(), 2.0, -1.0), 10.0f, 1e-6);
}

TEST(HeightFieldUtils, HeightfieldsWithFewerThanTwoPostsGiveNoHeight)
{
    struct Case {
        unsigned cols, rows;
        bool usable;
    };
    // Each grid but the 2x2 one lacks a second post along at least one axis.
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {1, 5, false}, {5, 1, false}, {2, 2, true}};
    for (const Case& c : cases) {
        osg::ref_ptr<osg::HeightField> hf = ramp(c.cols, c.rows);
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        EXPECT_EQ(HeightFieldUtils::isUsable(hf.get()), c.usable);
        for (ElevationInterpolation mode : {INTERP_AVERAGE, INTERP_NEAREST, INTERP_BILINEAR, INTERP_TRIANGULATE}) {
            const float h = HeightFieldUtils::getHeightAtNormalizedLocation(hf.get(), 0.5, 0.5, mode);
            // Unusable grids must give NO_DATA_VALUE and usable ones a real height, and no mode
            // may give NaN for any of these sizes.
            EXPECT_EQ(h == NO_DATA_VALUE, !c.usable);
            EXPECT_FALSE(std::isnan(h));
        }
        osg::ref_ptr<osg::HeightField> resampled =
            HeightFieldUtils::resampleHeightField(hf.get(), GeoExtent(), 3, 3);
        EXPECT_EQ(resampled.valid(), c.usable);
        HeightFieldNeighborhood hood;
        hood._center = hf;
        // out starts at a sentinel so the check below can show that the neighbourhood overload
        // leaves it untouched when it reports failure.
        float out = 123.0f;
        EXPECT_EQ(HeightFieldUtils::getHeightAtNormalizedLocation(hood, 0.5, 0.5, out), c.usable);
        if (!c.usable) {
            EXPECT_EQ(out, 123.0f);
        }
    }
    // The cast picks the raw heightfield overload for a null pointer.
    EXPECT_EQ(HeightFieldUtils::getHeightAtNormalizedLocation(static_cast<osg::HeightField*>(nullptr), 0, 0),
              NO_DATA_VALUE);
    const GeoExtent e = TileKey(0, 0, 0, Profile::create("global-geodetic")).getExtent();
    // A reference grid one post wide is refused, as is a cluster-culling callback for a 1x1
    // heightfield below.
    EXPECT_EQ(HeightFieldUtils::createReferenceHeightField(e, 1, 15), nullptr);
    osg::ref_ptr<osg::EllipsoidModel> em = new osg::EllipsoidModel;
    EXPECT_EQ(HeightFieldUtils::createClusterCullingCallback(ramp(1, 1).get(), em.get(), 1.0f), nullptr);
}

TEST(HeightFieldUtils, MissingPostsTakeTheNearestPostWithData)
{
    osg::ref_ptr<osg::HeightField> hf = ramp(2, 2);  // 0, 10 / 1, 11
    // With post (1, 1) gone, (0.9, 0.2) must give 10, the value of the south-east post that still
    // has data.
    hf->setHeight(1, 1, NO_DATA_VALUE);
    EXPECT_EQ(HeightFieldUtils::getHeightAtNormalizedLocation(hf.get(), 0.9, 0.2), 10.0f);
    // Once every post is missing there is nothing to fall back to.
    for (float& v : *hf->getFloatArray()) v = NO_DATA_VALUE;
    EXPECT_EQ(HeightFieldUtils::getHeightAtNormalizedLocation(hf.get(), 0.5, 0.5), NO_DATA_VALUE);
}

TEST(HeightFieldUtils, NeighbourhoodReadsPastTheEdges)
{
    HeightFieldNeighborhood hood;
    hood.setNeighbor(0, 0, flat(1).get());
    hood.setNeighbor(1, 0, flat(2).get());    // east
    hood.setNeighbor(0, -1, flat(3).get());   // north
    hood.setNeighbor(-1, 1, flat(4).get());   // south-west
    struct Case {
        double u, v;
        bool found;
        float h;
    };
    // u above 1 reads the east tile and v above 1 the north tile, set at offset (0, -1). (-0.25,
    // -0.25) reaches the south-west tile at (-1, 1). The west and south tiles and anything farther
    // out were never set, so those lookups report not found.
    const Case cases[] = {
        {0.5, 0.5, true, 1}, {1.25, 0.5, true, 2}, {0.5, 1.25, true, 3},
        {-0.25, -0.25, true, 4}, {-0.25, 0.5, false, 0}, {0.5, -0.25, false, 0}, {3.0, 0.5, false, 0},
    };
    for (const Case& c : cases) {
        float h = -1;
        EXPECT_EQ(HeightFieldUtils::getHeightAtNormalizedLocation(hood, c.u, c.v, h), c.found) << c.u << "," << c.v;
        if (c.found) {
            EXPECT_EQ(h, c.h) << c.u << "," << c.v;
        }
    }
    // Offset (1, 0) maps to slot 4 of _neighbors, and offsets outside -1..1 give null.
    EXPECT_EQ(hood.getNeighbor(1, 0), hood._neighbors[4].get());
    EXPECT_EQ(hood.getNeighbor(2, 0), nullptr);
}

TEST(HeightFieldUtils, ReferenceHeightfieldAndClusterCulling)
{
    const TileKey key(3, 9, 2, Profile::create("global-geodetic"));  // 22.5 degrees
    osg::ref_ptr<osg::HeightField> hf = HeightFieldUtils::createReferenceHeightField(key.getExtent(), 15, 15);
    ASSERT_TRUE(hf.valid());
    EXPECT_EQ(hf->getNumColumns(), 15u);
    EXPECT_FLOAT_EQ(hf->getOrigin().x(), float(key.getExtent().xMin()));
    EXPECT_FLOAT_EQ(hf->getOrigin().y(), float(key.getExtent().yMin()));
    // 15 posts span 14 intervals, so the spacing is 22.5 / 14 degrees.
    EXPECT_FLOAT_EQ(hf->getXInterval(), float(22.5 / 14));
    for (float v : *hf->getFloatArray()) ASSERT_EQ(v, 0.0f);

    osg::ref_ptr<osg::EllipsoidModel> em = new osg::EllipsoidModel;
    osg::ref_ptr<osg::ClusterCullingCallback> ccc =
        HeightFieldUtils::createClusterCullingCallback(hf.get(), em.get(), 1.0f);
    ASSERT_TRUE(ccc.valid());
    // Seen from straight above the tile it is kept; from the far side of the earth it is culled.
    double lon = 0, lat = 0;
    key.getExtent().getCentroid(lon, lat);
    double x, y, z;
    // A point 1e6 m above the tile's centroid. A positive dot product with the normal, taken from
    // the control point, means the callback faces it.
    em->convertLatLongHeightToXYZ(osg::DegreesToRadians(lat), osg::DegreesToRadians(lon), 1e6, x, y, z);
    const osg::Vec3 above(x, y, z);
    EXPECT_GT(ccc->getNormal() * osg::Vec3(above - ccc->getControlPoint()), 0.0f);
    EXPECT_GT(ccc->getDeviation(), -1.0f);
    EXPECT_LT(ccc->getDeviation(), 0.0f);  // a 22.5 degree tile bends away from its centre's up
    // The normal must come back unit length.
    EXPECT_NEAR(ccc->getNormal().length(), 1.0f, 1e-5);
}

TEST(HeightFieldUtils, ScaleToDegrees)
{
    // Scaling must bring 111319 down to 1.0 at (1, 1), while the NO_DATA_VALUE post at (0, 0) is
    // left as it is.
    osg::ref_ptr<osg::HeightField> hf = flat(111319.0f, 2);
    hf->setHeight(0, 0, NO_DATA_VALUE);
    HeightFieldUtils::scaleHeightFieldToDegrees(hf.get());
    EXPECT_FLOAT_EQ(hf->getHeight(1, 1), 1.0f);
    EXPECT_EQ(hf->getHeight(0, 0), NO_DATA_VALUE);
}

}  // namespace

/*
 * Checks that a mask layer asks its source for a boundary only once and cleans up the points it
 * gets back, that polygons are cropped correctly against a convex cover, that GeometryIterator
 * visits parts with and without their holes, and how ImageUtils premultiplies and flattens images.
 * FixedMaskSource returns a new copy of its fixed points, or null, on every call and counts the
 * calls. The polygon and area helpers build test shapes and measure the results, and rgba builds
 * 2×2 RGBA images whose slices differ in green.
 */
#include <osgEarth/ImageUtils>
#include <osgEarth/MaskLayer>
#include <osgEarth/SpatialReference>
#include <osgEarthSymbology/Geometry>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using namespace osgEarth;
using namespace osgEarth::Symbology;

namespace {

// A mask source that hands out a fixed outline and counts its calls.
class FixedMaskSource : public MaskSource
{
public:
    // Setting none makes createBoundary return null, which stands for a source that gives nothing.
    explicit FixedMaskSource(std::vector<osg::Vec3d> points, bool none = false) : _points(std::move(points)), _none(none) {}
    osg::Vec3dArray* createBoundary(const SpatialReference*, ProgressCallback*) override
    {
        ++calls;
        // Each call returns a new array, so getting the same pointer twice in the test shows that
        // the layer kept the first result.
        return _none ? nullptr : new osg::Vec3dArray(_points.begin(), _points.end());
    }
    std::atomic<int> calls{0};

private:
    std::vector<osg::Vec3d> _points;
    bool _none;
};

TEST(MaskLayer, BoundaryIsCleanedAndMadeOnce)
{
    const double nan = std::nan("");
    struct Case {
        std::vector<osg::Vec3d> points;
        bool none;
        size_t expected;  // 0: no boundary
    };
    // In the second case {1,1,1} and {1,1,2} count as repeats because only x and y are compared,
    // which leaves 4 points; in the third the NaN point is dropped, which leaves 3.
    const Case cases[] = {
        {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, false, 4},
        // Repeated points and a closing copy of the first are dropped.
        {{{0, 0, 1}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 1, 2}, {0, 1, 1}, {0, 0, 1}}, false, 4},
        {{{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, 3},
        {{}, false, 0},                                     // empty: never read
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false, 0},      // one distinct point
        {{{0, 0, 0}, {1, 1, 0}, {0, 0, 0}}, false, 0},      // two
        {{}, true, 0},                                      // the source gives nothing
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << i++);
        osg::ref_ptr<FixedMaskSource> source = new FixedMaskSource(c.points, c.none);
        osg::ref_ptr<MaskLayer> layer = new MaskLayer(MaskLayerOptions("m"), source.get());
        // The 2.0 scales heights: the first point's z of 1 becomes 2, as checked at the end of the
        // loop.
        osg::ref_ptr<osg::Vec3dArray> b = layer->getOrCreateBoundary(2.0f, SpatialReference::create("wgs84"));
        osg::ref_ptr<osg::Vec3dArray> again = layer->getOrCreateBoundary(2.0f, SpatialReference::create("wgs84"));
        // The source is called once even when the result is empty or null; the second request does
        // not call it again.
        EXPECT_EQ(source->calls, 1);
        EXPECT_EQ(b.get(), again.get());
        if (c.expected == 0) {
            EXPECT_FALSE(b.valid());
            continue;
        }
        ASSERT_TRUE(b.valid());
        ASSERT_EQ(b->size(), c.expected);
        for (size_t k = 0; k < b->size(); ++k) {
            EXPECT_TRUE((*b)[k].valid());
            // Wrapping with modulo also compares the last point with the first, so no closing copy
            // remains.
            EXPECT_FALSE((*b)[k].x() == (*b)[(k + 1) % b->size()].x() && (*b)[k].y() == (*b)[(k + 1) % b->size()].y());
        }
        EXPECT_EQ((*b)[0].z(), c.points[0].z() * 2.0);
    }
    osg::ref_ptr<MaskLayer> noSource = new MaskLayer(MaskLayerOptions("none"));
    // A layer with no source returns a null boundary.
    EXPECT_EQ(noSource->getOrCreateBoundary(), nullptr);

    Config conf("mask");
    conf.set("min_level", "10");
    // min_level is read from the mask element.
    EXPECT_EQ(osg::ref_ptr<MaskLayer>(new MaskLayer(MaskLayerOptions(ConfigOptions(conf))))->getMinLevel(), 10u);
}

osg::ref_ptr<Polygon> polygon(std::vector<osg::Vec3d> pts)
{
    osg::ref_ptr<Polygon> p = new Polygon;
    p->assign(pts.begin(), pts.end());
    return p;
}

// Shoelace formula, taken as an absolute value so either winding gives a positive area; for the
// unit square the terms are 0, 1, 1, 0, which sum to 2 and give 1.
double area(const Geometry& g)
{
    double a = 0;
    for (size_t i = 0; i < g.size(); ++i) {
        const osg::Vec3d& p = g[i];
        const osg::Vec3d& q = g[(i + 1) % g.size()];
        a += p.x() * q.y() - q.x() * p.y();
    }
    return std::abs(a) / 2;
}

TEST(Geometry, CropToAConvexCover)
{
    const osg::ref_ptr<Polygon> cover = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // The same square wound the other way; every case runs against both covers, so the crop must
    // not depend on the cover's winding.
    const osg::ref_ptr<Polygon> coverClockwise = polygon({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
    struct Case {
        osg::ref_ptr<Polygon> outline;
        bool ok;
        double area;
    };
    // Over a corner the overlap is [0.5,1]×[0,0.5], an area of 0.25; the fifth case, once its
    // repeats are ignored, is a triangle with base 0.6 and height 0.6, an area of 0.18.
    const Case cases[] = {
        {polygon({{0.25, 0.25, 0}, {0.75, 0.25, 0}, {0.75, 0.75, 0}, {0.25, 0.75, 0}}), true, 0.25},  // inside
        {polygon({{0.5, -1, 0}, {2, -1, 0}, {2, 0.5, 0}, {0.5, 0.5, 0}}), true, 0.25},                 // over a corner
        {polygon({{-1, -1, 0}, {2, -1, 0}, {2, 2, 0}, {-1, 2, 0}}), true, 1.0},                       // all of it
        {polygon({{2, 2, 0}, {3, 2, 0}, {3, 3, 0}}), false, 0},                                       // outside
        {polygon({{0.2, 0.2, 0}, {0.2, 0.2, 0}, {0.8, 0.2, 0}, {0.5, 0.8, 0}, {0.2, 0.2, 0}}), true, 0.18},
        {polygon({{0, 0, 0}, {1, 1, 0}}), false, 0},                                                  // no area
    };
    int i = 0;
    for (const Case& c : cases) {
        for (const Polygon* crop : {cover.get(), coverClockwise.get()}) {
            // i advances only after both covers, so both runs of a case carry the same number.
            SCOPED_TRACE(testing::Message() << "case " << i);
            osg::ref_ptr<Geometry> out;
            // When there is no overlap or no area, crop returns false and leaves out null.
            ASSERT_EQ(c.outline->crop(crop, out), c.ok);
            if (!c.ok) {
                EXPECT_FALSE(out.valid());
                continue;
            }
            ASSERT_TRUE(out.valid());
            EXPECT_NEAR(area(*out), c.area, 1e-12);
            for (const osg::Vec3d& p : *out) {
                EXPECT_GE(p.x(), -1e-12);
                EXPECT_LE(p.x(), 1 + 1e-12);
            }
            // Without holes, each crop must come out as exactly one polygon part.
            GeometryIterator it(out.get(), false);
            int parts = 0;
            while (it.hasMore()) {
                Geometry* part = it.next();
                EXPECT_EQ(part->getType(), Geometry::TYPE_POLYGON);
                osg::ref_ptr<osg::Vec3Array> v = part->toVec3Array();
                EXPECT_EQ(v->size(), part->size());
                ++parts;
            }
            EXPECT_EQ(parts, 1);
        }
        ++i;
    }

    // A crossing point takes the height along the cropped edge.
    osg::ref_ptr<Polygon> sloped = polygon({{0.5, 0.5, 0}, {1.5, 0.5, 10}, {1.5, 0.6, 10}, {0.5, 0.6, 0}});
    osg::ref_ptr<Geometry> out;
    ASSERT_TRUE(sloped->crop(cover.get(), out));
    bool found = false;
    for (const osg::Vec3d& p : *out)
        if (std::abs(p.x() - 1.0) < 1e-12 && std::abs(p.y() - 0.5) < 1e-12) {
            EXPECT_NEAR(p.z(), 5.0, 1e-9);
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST(GeometryIterator, PartsAndHoles)
{
    osg::ref_ptr<MultiGeometry> multi = new MultiGeometry;
    osg::ref_ptr<Polygon> withHole = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}});
    // An empty ring is added as a hole; iterating with holes counts it, so two polygons and one
    // hole give 3.
    withHole->getHoles().push_back(new Ring);
    multi->getComponents().push_back(withHole.get());
    multi->getComponents().push_back(polygon({{5, 5, 0}, {6, 5, 0}, {6, 6, 0}}).get());
    int withHoles = 0, without = 0;
    for (GeometryIterator it(multi.get(), true); it.hasMore(); it.next()) ++withHoles;
    for (GeometryIterator it(multi.get(), false); it.hasMore(); it.next()) ++without;
    EXPECT_EQ(withHoles, 3);
    EXPECT_EQ(without, 2);
}

osg::ref_ptr<osg::Image> rgba(unsigned char r, unsigned char g, unsigned char b, unsigned char a, int depth = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, depth, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int z = 0; z < depth; ++z)
        for (int t = 0; t < 2; ++t)
            for (int s = 0; s < 2; ++s) {
                unsigned char* p = image->data(s, t, z);
                p[0] = r;
                // Green is offset by the slice index, so each slice of a volume can be told apart.
                p[1] = static_cast<unsigned char>(g + z);
                p[2] = b;
                p[3] = a;
            }
    return image;
}

TEST(ImageUtils, PremultiplyMakesACopyAndLeavesTheSharedImage)
{
    struct Case {
        unsigned char a;
        unsigned char expectedR;
    };
    // The expected red is 200·a/255, truncated: 128 gives 100.39, which becomes 100, and 0 gives
    // 0.
    const Case cases[] = {{255, 200}, {128, 100}, {0, 0}};
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Image> shared = rgba(200, 100, 50, c.a);
        const unsigned modified = shared->getModifiedCount();
        osg::ref_ptr<osg::Image> out = ImageUtils::convertToPremultipliedAlpha(shared.get());
        ASSERT_TRUE(out.valid());
        EXPECT_NE(out.get(), shared.get());
        // The copy has its own pixel buffer, and the source image's modified count stays the same.
        EXPECT_NE(out->data(), shared->data());
        EXPECT_EQ(out->data(1, 1)[0], c.expectedR);
        EXPECT_EQ(out->data(1, 1)[3], c.a);
        EXPECT_EQ(shared->data(1, 1)[0], 200);  // untouched
        EXPECT_EQ(shared->getModifiedCount(), modified);
    }
    osg::ref_ptr<osg::Image> rgb = new osg::Image;
    rgb->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // An RGB image has no alpha, so there is nothing to premultiply and the result is null, as it
    // is for null input.
    EXPECT_EQ(osg::ref_ptr<osg::Image>(ImageUtils::convertToPremultipliedAlpha(rgb.get())), nullptr);
    EXPECT_EQ(osg::ref_ptr<osg::Image>(ImageUtils::convertToPremultipliedAlpha(nullptr)), nullptr);
    EXPECT_TRUE(ImageUtils::hasAlphaChannel(rgba(0, 0, 0, 0).get()));
    EXPECT_FALSE(ImageUtils::hasAlphaChannel(rgb.get()));
}

TEST(ImageUtils, FlattenSplitsSlices)
{
    osg::ref_ptr<osg::Image> volume = rgba(1, 10, 3, 4, 3);
    std::vector<osg::ref_ptr<osg::Image>> slices;
    ASSERT_TRUE(ImageUtils::flattenImage(volume.get(), slices));
    ASSERT_EQ(slices.size(), 3u);
    for (int z = 0; z < 3; ++z) {
        // r() is the image depth, and each flattened slice has a depth of 1.
        EXPECT_EQ(slices[z]->r(), 1);
        EXPECT_EQ(slices[z]->data(1, 1)[1], 10 + z);
    }
    EXPECT_FALSE(ImageUtils::flattenImage(nullptr, slices));
}

}  // namespace

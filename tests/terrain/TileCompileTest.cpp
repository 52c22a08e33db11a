// The tile geometry steps on real heightfields and real locators: grid, surface, skirt,
// triangulation, normals and edge normalisation.

#include "TerrainTestTiles.h"

#include <gtest/gtest.h>

#include <osg/PrimitiveSet>

#include <sstream>

using namespace terraintest;

namespace {

const double kSkirtRatio = 0.05;

void runSteps(CompileData& cd, double sampleRatio = 1.0, bool recalc = false, bool normalizeEdges = false,
              bool optimize = true)
{
    setupGrid(cd, sampleRatio);
    buildSurface(cd);
    if (!cd.masks.empty())
        buildMaskGeometry(cd);
    if (cd.createSkirt)
        buildSkirt(cd, kSkirtRatio);
    tessellate(cd, optimize, normalizeEdges, recalc);
}

osg::Vec3d latLongHeight(const osg::Vec3d& world)
{
    osg::Vec3d llh;
    wgs84().convertXYZToLatLongHeight(world.x(), world.y(), world.z(), llh.x(), llh.y(), llh.z());
    return osg::Vec3d(osg::RadiansToDegrees(llh.y()), osg::RadiansToDegrees(llh.x()), llh.z());  // lon, lat, h
}

osg::Vec3d upAt(const osg::Vec3d& world)
{
    return wgs84().computeLocalUpVector(world.x(), world.y(), world.z());
}

unsigned maxIndex(const osg::DrawElements& de)
{
    unsigned m = 0;
    for (unsigned k = 0; k < de.getNumIndices(); ++k)
        m = std::max(m, de.index(k));
    return m;
}

struct CompileCase {
    Relief relief;
    int posts;
    bool skirt;
    bool mercator;
};

std::string describe(const CompileCase& c)
{
    const char* relief[] = {"flat", "sloped", "noisy", "bowl"};
    std::ostringstream out;
    out << relief[int(c.relief)] << " " << c.posts << "x" << c.posts << (c.skirt ? " skirt" : "")
        << (c.mercator ? " mercator" : " geodetic");
    return out.str();
}

}  // namespace

// Every vertex sits on the ellipsoid at its height, the corners at the tile's corners, the
// triangle list covers every quad with indices wide enough for every vertex, and the skirt hangs
// its depth below the edge.
TEST(TileCompile, SurfaceAndSkirtTable)
{
    std::vector<CompileCase> cases;
    for (Relief relief : {Relief::Flat, Relief::Sloped, Relief::Noisy})
        for (int posts : {2, 17, 65, 257})
            for (bool skirt : {false, true})
                for (bool mercator : {false, true})
                    cases.push_back({relief, posts, skirt, mercator});

    for (const CompileCase& c : cases) {
        SCOPED_TRACE(describe(c));
        const TestTile tile = c.mercator ? mercatorTile() : geodeticTile();
        osg::ref_ptr<osg::HeightField> hf = makeHeightField(c.relief, c.posts);
        CompileData cd;
        prepare(cd, tile, hf.get(), c.skirt);
        runSteps(cd);

        const int n = c.posts;
        const unsigned grid = unsigned(n * n);
        const unsigned skirt = c.skirt ? unsigned(4 * (n - 1) + 1) : 0u;  // the first edge point twice
        ASSERT_EQ(cd.vertices->size(), grid + skirt);
        EXPECT_EQ(cd.normals->size(), cd.vertices->size());
        EXPECT_EQ(cd.elevationAttribs->size(), cd.vertices->size());
        EXPECT_EQ(cd.parentAttribs->size(), cd.vertices->size());
        EXPECT_EQ(cd.tileCoords->size(), cd.vertices->size());
        EXPECT_EQ(cd.layers[0].texCoords->size(), cd.vertices->size());

        // Heights, geocentric, within float precision of tile-relative vertices.
        const double tol = 1e-6 * cd.surfaceBound.radius() + 0.05;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int v = cd.indices[size_t(j * n + i)];
                ASSERT_EQ(v, j * n + i);
                const osg::Vec3d llh = latLongHeight(osg::Vec3d((*cd.vertices)[size_t(v)]) + cd.tileCenter);
                ASSERT_NEAR(llh.z(), hf->getHeight(unsigned(i), unsigned(j)), tol) << i << "," << j;
            }
        // Corners at the key's corners.
        const int corners[4][2] = {{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}};
        for (const auto& corner : corners) {
            const int v = cd.indices[size_t(corner[1] * n + corner[0])];
            const osg::Vec3d llh = latLongHeight(osg::Vec3d((*cd.vertices)[size_t(v)]) + cd.tileCenter);
            double lon, lat;
            tile.unitToLonLat(corner[0] / double(n - 1), corner[1] / double(n - 1), lon, lat);
            EXPECT_NEAR(llh.x(), lon, 1e-6);
            EXPECT_NEAR(llh.y(), lat, 1e-6);
        }

        // Triangles: two per quad, then the skirt strip(s).
        const osg::Geometry::PrimitiveSetList& prims = cd.surface->getPrimitiveSetList();
        ASSERT_EQ(prims.size(), c.skirt ? 2u : 1u);
        auto* tris = dynamic_cast<osg::DrawElements*>(prims[0].get());
        ASSERT_TRUE(tris);
        EXPECT_EQ(tris->getMode(), GLenum(GL_TRIANGLES));
        EXPECT_EQ(tris->getNumIndices(), unsigned((n - 1) * (n - 1) * 6));
        for (const auto& ps : prims) {
            auto* de = dynamic_cast<osg::DrawElements*>(ps.get());
            ASSERT_TRUE(de);
            EXPECT_LT(maxIndex(*de), cd.vertices->size());
            const bool wide = cd.vertices->size() > 65535;
            EXPECT_EQ(ps->getType() == osg::PrimitiveSet::DrawElementsUIntPrimitiveType, wide);
        }

        if (c.skirt) {
            auto* strip = dynamic_cast<osg::DrawElements*>(prims[1].get());
            EXPECT_EQ(strip->getMode(), GLenum(GL_TRIANGLE_STRIP));
            EXPECT_EQ(strip->getNumIndices(), 2u * unsigned(4 * (n - 1) + 1));
            const float depth = float(cd.surfaceBound.radius() * kSkirtRatio);
            for (unsigned k = 0; k + 1 < strip->getNumIndices(); k += 2) {
                const unsigned top = strip->index(k), bottom = strip->index(k + 1);
                ASSERT_GE(bottom, grid);
                EXPECT_NEAR(((*cd.vertices)[top] - (*cd.vertices)[bottom]).length(), depth, depth * 1e-4 + 1e-3);
                EXPECT_EQ((*cd.tileCoords)[bottom], (*cd.tileCoords)[top]);
            }
            // The last skirt vertex hangs under the first.
            EXPECT_EQ(strip->index(strip->getNumIndices() - 2), strip->index(0));
        }

        // Up vectors before recalculation; recalculated normals of a flat tile are up too.
        if (c.relief == Relief::Flat) {
            CompileData again;
            prepare(again, tile, hf.get(), c.skirt);
            runSteps(again, 1.0, /*recalc*/ true);
            // Face normals lean from the up vector by at most the curvature across one cell.
            const double cell = osg::DegreesToRadians(12.0 / (n - 1));
            for (unsigned v = 0; v < grid; ++v) {
                const osg::Vec3d up = upAt(osg::Vec3d((*again.vertices)[v]) + again.tileCenter);
                ASSERT_GT(osg::Vec3d((*again.normals)[v]) * up, std::cos(cell)) << v;
                ASSERT_GT(osg::Vec3d((*cd.normals)[v]) * up, 0.99999) << v;
            }
        }
    }
}

// Grid sizes by sample ratio, level and heightfield size.
TEST(TileCompile, GridSizes)
{
    struct Case {
        int posts;  // 0: no heightfield; 1: a single row
        double ratio;
        unsigned level;
        int rows;
        double factor;
    } cases[] = {
        {0, 1.0, 3, 8, 1.0},    {17, 1.0, 3, 17, 1.0},       {17, 0.25, 3, 8, 16.0 / 7.0},
        {17, -1.0, 2, 5, 4.0},  {17, 0.0, 0, 4, 16.0 / 3.0}, {15, 0.0, 0, 4, 14.0 / 3.0},
        {1, 1.0, 3, 8, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.posts << " posts, ratio " << c.ratio << ", level " << c.level);
        osg::ref_ptr<osg::HeightField> hf;
        if (c.posts == 1) {
            hf = new osg::HeightField;
            hf->allocate(1, 9);  // one column: no grid can be made from it
        } else if (c.posts > 0) {
            hf = makeHeightField(Relief::Sloped, c.posts);
        }
        CompileData cd;
        prepare(cd, geodeticTile(), hf.get(), true);
        cd.levelOfDetail = c.level;
        runSteps(cd, effectiveSampleRatio(c.ratio, c.level));
        EXPECT_EQ(cd.rows, c.rows);
        EXPECT_EQ(cd.cols, c.rows);
        EXPECT_NEAR(cd.colFactor, c.factor, 1e-12);
        EXPECT_EQ(cd.vertices->size(), size_t(c.rows * c.rows + 4 * (c.rows - 1) + 1));
        for (const osg::Vec3& v : *cd.vertices)
            ASSERT_TRUE(v.valid());
    }
}

// Grid points without a height leave holes: the quads around them go and the skirt splits.
TEST(TileCompile, MissingHeightsSplitTheSkirt)
{
    osg::ref_ptr<osg::HeightField> hf = makeHeightField(Relief::Sloped, 17);
    CompileData cd;
    prepare(cd, geodeticTile(), hf.get(), true);
    // No height at grid point (8, 0), on the south edge.
    const HeightSampler heights = cd.sampleHeight;
    cd.sampleHeight = [heights](const osg::Vec3d& p, const osgTerrain::Locator* l, float& h,
                                osgEarth::ElevationInterpolation interp) {
        return !(p.x() == 0.5 && p.y() == 0.0) && heights(p, l, h, interp);
    };
    runSteps(cd);
    EXPECT_EQ(cd.indices[8], kNoHeight);
    const auto& prims = cd.surface->getPrimitiveSetList();
    ASSERT_EQ(prims.size(), 3u);  // triangles and two skirt strips
    EXPECT_EQ(prims[0]->getNumIndices(), unsigned((256 - 2) * 6));
    EXPECT_EQ(prims[1]->getNumIndices() + prims[2]->getNumIndices(), 2u * 64u);
}

// Recalculated normals are the grid's: the skirt keeps the up vectors it was hung by, also where
// the grid has fewer vertices than points (a mask, a missing height) and the skirt's vertices
// start before rows x cols.
TEST(TileCompile, RecalculatedNormalsLeaveTheSkirtsUpVectors)
{
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "mask" : "missing height");
        const TestTile tile = geodeticTile();
        osg::ref_ptr<osg::HeightField> hf = makeHeightField(Relief::Sloped, 17);
        CompileData cd;
        prepare(cd, tile, hf.get(), true);
        osg::ref_ptr<osg::Geometry> maskGeometry = new osg::Geometry;
        if (masked) {
            osg::ref_ptr<osg::Vec3dArray> boundary = new osg::Vec3dArray;
            for (const osg::Vec2d& u : {osg::Vec2d(0.4, 0.4), osg::Vec2d(0.6, 0.4), osg::Vec2d(0.5, 0.6)}) {
                double lon, lat;
                tile.unitToLonLat(u.x(), u.y(), lon, lat);
                boundary->push_back(osg::Vec3d(lon, lat, 0.0));
            }
            ASSERT_TRUE(addTileMask(cd, boundary.get(), maskGeometry.get()));
        } else {
            const HeightSampler heights = cd.sampleHeight;
            cd.sampleHeight = [heights](const osg::Vec3d& p, const osgTerrain::Locator* l, float& h,
                                        osgEarth::ElevationInterpolation interp) {
                return !(p.x() == 0.5 && p.y() == 0.5) && heights(p, l, h, interp);
            };
        }
        runSteps(cd, 1.0, /*recalc*/ true);
        ASSERT_LT(cd.gridVertexCount, 17u * 17u);
        ASSERT_GT(cd.vertices->size(), size_t(17 * 17));
        for (size_t v = cd.gridVertexCount; v < cd.vertices->size(); ++v) {
            const osg::Vec3d up = upAt(osg::Vec3d((*cd.vertices)[v]) + cd.tileCenter);
            ASSERT_GT(osg::Vec3d((*cd.normals)[v]) * up, 0.9999) << "skirt vertex " << v;
        }
    }
}

// Without optimisation every quad is cut along 00-11; with it the cut follows the smaller height
// difference.
TEST(TileCompile, DiagonalFollowsTheTerrain)
{
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(2, 2);
    hf->setHeight(0, 0, 0), hf->setHeight(1, 0, 10), hf->setHeight(0, 1, 10), hf->setHeight(1, 1, 500);
    for (bool optimize : {false, true}) {
        CompileData cd;
        prepare(cd, geodeticTile(), hf.get(), false);
        runSteps(cd, 1.0, false, false, optimize);
        const osg::PrimitiveSet& tris = *cd.surface->getPrimitiveSet(0);
        // Pattern 2 (along 00-11) is (01, 00, 11); pattern 1 (along 01-10) is (01, 00, 10).
        EXPECT_EQ(tris.index(2), optimize ? 1u : 3u);
    }
}

// With the neighbours' heights the edge normals of two adjacent tiles agree on their shared
// edge; without them they are one-sided. Only edge normals change.
TEST(TileCompile, EdgeNormalisationMatchesNeighbours)
{
    const int n = 17;
    const TestTile west = geodeticExtent(0.0, 40.0, 0.5, 40.5);
    const TestTile east = geodeticExtent(0.5, 40.0, 1.0, 40.5);
    // One bowl spans both tiles: unit u of the east tile continues the west tile's u + 1.
    auto field = [&](double u0) { return makeHeightField(Relief::Bowl, n, u0, 0.0); };

    auto compileTile = [&](const TestTile& t, double u0, bool normalize, CompileData& cd) {
        osg::ref_ptr<osg::HeightField> hf = field(u0);
        prepare(cd, t, hf.get(), false);
        cd.westHeightField = field(u0 - 1.0);
        cd.eastHeightField = field(u0 + 1.0);
        cd.northHeightField = makeHeightField(Relief::Bowl, n, u0, 1.0);
        cd.southHeightField = makeHeightField(Relief::Bowl, n, u0, -1.0);
        runSteps(cd, 1.0, true, normalize);
    };

    for (bool normalize : {false, true}) {
        SCOPED_TRACE(normalize ? "normalised" : "one-sided");
        CompileData a, b;
        compileTile(west, -0.5, normalize, a);
        compileTile(east, 0.5, normalize, b);
        double worst = 1.0;
        for (int j = 1; j < n - 1; ++j) {
            const osg::Vec3 na = (*a.normals)[size_t(a.indices[size_t(j * n + n - 1)])];
            const osg::Vec3 nb = (*b.normals)[size_t(b.indices[size_t(j * n)])];
            worst = std::min(worst, double(na * nb));
        }
        if (normalize)
            EXPECT_GT(worst, 0.999999);
        else
            EXPECT_LT(worst, 0.99999);

        CompileData plain;
        compileTile(west, -0.5, false, plain);
        for (int j = 1; j < n - 1; ++j)
            for (int i = 1; i < n - 1; ++i) {
                const size_t v = size_t(a.indices[size_t(j * n + i)]);
                ASSERT_LT(((*a.normals)[v] - (*plain.normals)[v]).length(), 1e-6f);
            }
    }
}

// Mask holes: the surface leaves out the mask's box, the mask geometry fills the box but the
// boundary, and the two meet on shared vertices.

#include "TerrainTestTiles.h"

#include <gtest/gtest.h>

#include <osg/PrimitiveSet>

#include <array>

using namespace terraintest;

namespace {

typedef std::vector<osg::Vec2d> Poly;

double polygonArea(const Poly& p)
{
    double a = 0.0;
    for (size_t k = 0; k < p.size(); ++k) {
        const osg::Vec2d &u = p[k], &v = p[(k + 1) % p.size()];
        a += u.x() * v.y() - v.x() * u.y();
    }
    return std::fabs(a) / 2.0;
}

bool insidePolygon(const Poly& p, const osg::Vec2d& q)
{
    bool in = false;
    for (size_t k = 0, l = p.size() - 1; k < p.size(); l = k++)
        if ((p[k].y() > q.y()) != (p[l].y() > q.y()) &&
            q.x() < (p[l].x() - p[k].x()) * (q.y() - p[k].y()) / (p[l].y() - p[k].y()) + p[k].x())
            in = !in;
    return in;
}

// The mask's boundary in map coordinates from unit points of the test tile.
osg::Vec3dArray* boundaryOf(const TestTile& tile, const Poly& unit, double z = 0.0)
{
    auto* b = new osg::Vec3dArray;
    for (const osg::Vec2d& u : unit) {
        double lon, lat;
        tile.unitToLonLat(u.x(), u.y(), lon, lat);
        b->push_back(osg::Vec3d(lon, lat, z));
    }
    return b;
}

// Unit-space triangles of a geometry: (tile coordinates of its three corners).
std::vector<std::array<osg::Vec2d, 3>> unitTriangles(const osg::Geometry& g, const osg::Vec2Array& tc)
{
    std::vector<std::array<osg::Vec2d, 3>> out;
    for (const auto& ps : g.getPrimitiveSetList()) {
        if (ps->getMode() != GL_TRIANGLES)
            continue;
        for (unsigned k = 0; k + 2 < ps->getNumIndices(); k += 3)
            out.push_back({osg::Vec2d(tc[ps->index(k)]), osg::Vec2d(tc[ps->index(k + 1)]),
                           osg::Vec2d(tc[ps->index(k + 2)])});
    }
    return out;
}

double triangleArea(const std::array<osg::Vec2d, 3>& t)
{
    const osg::Vec2d a = t[1] - t[0], b = t[2] - t[0];
    return std::fabs(a.x() * b.y() - a.y() * b.x()) / 2.0;
}

struct MaskCase {
    const char* name;
    std::vector<Poly> masks;  // unit space
    double holeArea;          // of all masks, inside the tile
};

}  // namespace

// The surface, the mask geometries and the holes tile the unit square exactly: no crack, no
// overlap, no triangle inside a boundary, and each mask geometry has coordinates for its own
// vertices.
TEST(TileMask, HolesAreCutAndStitched)
{
    const MaskCase cases[] = {
        {"none", {}, 0.0},
        {"diamond inside", {{{0.5, 0.3}, {0.7, 0.5}, {0.5, 0.7}, {0.3, 0.5}}}, 0.08},
        {"square over the east edge", {{{0.8, 0.2}, {1.3, 0.2}, {1.3, 0.4}, {0.8, 0.4}}}, 0.2 * 0.2},
        {"C whose back is past the east edge: two pieces in the tile",
         {{{0.7, 0.2}, {1.3, 0.2}, {1.3, 0.8}, {0.7, 0.8}, {0.7, 0.6}, {1.2, 0.6}, {1.2, 0.4}, {0.7, 0.4}}},
         2 * 0.3 * 0.2},
        {"two in one tile",
         {{{0.1, 0.1}, {0.3, 0.1}, {0.2, 0.3}}, {{0.6, 0.6}, {0.9, 0.62}, {0.85, 0.9}, {0.62, 0.8}}},
         0.02 + polygonArea({{0.6, 0.6}, {0.9, 0.62}, {0.85, 0.9}, {0.62, 0.8}})},
        // Box edges on grid lines: the stitching ring lies on the next grid lines outside.
        {"square on grid lines", {{{0.25, 0.25}, {0.5, 0.25}, {0.5, 0.5}, {0.25, 0.5}}}, 0.25 * 0.25},
        // Less than a grid cell (1/16) apart: their rings overlap, and they are cut as one.
        {"two less than a cell apart",
         {{{0.30, 0.30}, {0.40, 0.30}, {0.40, 0.40}, {0.30, 0.40}}, {{0.42, 0.31}, {0.52, 0.31}, {0.47, 0.41}}},
         0.01 + 0.005},
        {"three in a row, each near the next",
         {{{0.20, 0.60}, {0.28, 0.60}, {0.28, 0.70}, {0.20, 0.70}},
          {{0.30, 0.60}, {0.38, 0.60}, {0.38, 0.70}, {0.30, 0.70}},
          {{0.40, 0.60}, {0.48, 0.60}, {0.48, 0.70}, {0.40, 0.70}}},
         3 * 0.008},
    };
    const TestTile tile = geodeticTile();
    for (const MaskCase& c : cases) {
        for (bool skirt : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (skirt ? ", skirt" : ""));
            osg::ref_ptr<osg::HeightField> hf = makeHeightField(Relief::Sloped, 17);
            CompileData cd;
            prepare(cd, tile, hf.get(), skirt);
            std::vector<osg::ref_ptr<osg::Geometry>> geoms;
            for (const Poly& m : c.masks) {
                geoms.push_back(new osg::Geometry);
                ASSERT_TRUE(addTileMask(cd, boundaryOf(tile, m), geoms.back().get()));
            }
            setupGrid(cd, 1.0);
            buildSurface(cd);
            if (!cd.masks.empty())
                buildMaskGeometry(cd);
            if (skirt)
                buildSkirt(cd, 0.05);
            tessellate(cd, true, false, false);

            double area = 0.0;
            auto check = [&](const osg::Geometry& g, const osg::Vec2Array& tc) {
                for (const auto& t : unitTriangles(g, tc)) {
                    area += triangleArea(t);
                    const osg::Vec2d centre = (t[0] + t[1] + t[2]) / 3.0;
                    for (const Poly& m : c.masks)
                        ASSERT_FALSE(insidePolygon(m, centre)) << centre.x() << "," << centre.y();
                }
            };
            check(*cd.surface, *cd.tileCoords);
            for (const TileMask& mask : cd.masks) {
                const osg::Geometry& g = *mask.maskGeometry;
                ASSERT_TRUE(g.getVertexArray());
                const unsigned n = g.getVertexArray()->getNumElements();
                ASSERT_EQ(mask.tileCoords->size(), n);
                ASSERT_EQ(mask.texCoords.size(), 1u);
                ASSERT_EQ(mask.texCoords[0]->size(), n);
                ASSERT_EQ(g.getNormalArray()->getNumElements(), n);
                check(g, *mask.tileCoords);

                // Where the mask meets the surface it uses the surface's own vertices.
                const auto& mv = *static_cast<const osg::Vec3Array*>(g.getVertexArray());
                unsigned shared = 0;
                for (unsigned k = 0; k < n; ++k) {
                    const osg::Vec2& u = (*mask.tileCoords)[k];
                    const double gi = u.x() * 16, gj = u.y() * 16;
                    if (std::fabs(gi - std::round(gi)) > 1e-4 || std::fabs(gj - std::round(gj)) > 1e-4)
                        continue;
                    const int v = cd.indices[size_t(std::lround(gj) * 17 + std::lround(gi))];
                    if (v < 0)
                        continue;
                    EXPECT_EQ(mv[k], (*cd.vertices)[size_t(v)]);
                    ++shared;
                }
                EXPECT_GE(shared, 4u);
            }
            EXPECT_NEAR(area + c.holeArea, 1.0, 1e-4);
            for (const osg::Vec3& v : *cd.vertices)
                ASSERT_TRUE(v.valid());
        }
    }
}

// A mask over the whole tile leaves the surface without triangles or skirt; only the mask
// geometry draws.
TEST(TileMask, WholeTileMask)
{
    const TestTile tile = geodeticTile();
    osg::ref_ptr<osg::HeightField> hf = makeHeightField(Relief::Flat, 17);
    CompileData cd;
    prepare(cd, tile, hf.get(), true);
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    ASSERT_TRUE(addTileMask(cd, boundaryOf(tile, {{-0.5, -0.5}, {1.5, -0.5}, {1.5, 1.5}, {-0.5, 1.5}}), g.get()));
    setupGrid(cd, 1.0);
    buildSurface(cd);
    buildMaskGeometry(cd);
    buildSkirt(cd, 0.05);
    tessellate(cd, true, false, false);
    ASSERT_EQ(cd.surface->getNumPrimitiveSets(), 1u);
    EXPECT_EQ(cd.surface->getPrimitiveSet(0)->getNumIndices(), 0u);
    EXPECT_EQ(cd.vertices->size(), 0u);
}

// Which boxes cut a tile, and boundaries that give nothing to cut with.
TEST(TileMask, SelectionAndBadBoundaries)
{
    struct Axis {
        double lo, hi;
        bool overlaps;
    } axes[] = {{0.2, 0.8, true}, {-0.5, 0.2, true}, {-0.5, 0.0, false}, {1.0, 1.5, false},
                {0.5, 1.5, true}, {-1.0, 2.0, true}, {-2.0, -1.0, false}};
    for (const Axis& a : axes)
        EXPECT_EQ(maskAxisOverlaps(a.lo, a.hi), a.overlaps) << a.lo << ".." << a.hi;

    const TestTile tile = geodeticTile();
    CompileData cd;
    prepare(cd, tile, nullptr, false);
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3dArray> empty = new osg::Vec3dArray;
    EXPECT_FALSE(addTileMask(cd, empty.get(), g.get()));
    EXPECT_FALSE(addTileMask(cd, nullptr, g.get()));
    osg::ref_ptr<osg::Vec3dArray> away = boundaryOf(tile, {{2, 2}, {3, 2}, {3, 3}});
    EXPECT_FALSE(addTileMask(cd, away.get(), g.get()));

    // Repeated outline points and a box narrower than one cell still give a sound geometry.
    osg::ref_ptr<osg::Vec3dArray> repeated =
        boundaryOf(tile, {{0.51, 0.51}, {0.51, 0.51}, {0.52, 0.51}, {0.52, 0.52}, {0.52, 0.52}, {0.51, 0.51}}, 3.0);
    ASSERT_TRUE(addTileMask(cd, repeated.get(), g.get()));
    setupGrid(cd, 1.0);
    buildSurface(cd);
    buildMaskGeometry(cd);
    tessellate(cd, true, false, false);
    const TileMask& m = cd.masks[0];
    EXPECT_GE(m.maxI - m.minI, 1);
    EXPECT_GE(m.maxJ - m.minJ, 1);
    ASSERT_TRUE(g->getVertexArray());
    for (const osg::Vec3& v : *static_cast<const osg::Vec3Array*>(g->getVertexArray()))
        ASSERT_TRUE(v.valid());
    EXPECT_GT(g->getNumPrimitiveSets(), 0u);
}

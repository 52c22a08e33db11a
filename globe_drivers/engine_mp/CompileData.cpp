/*
 * Builds a terrain tile's geometry from a CompileData in stages: setupGrid sizes the post grid
 * from the height field and sample ratio, allocates the per-vertex arrays and places mask rings;
 * buildSurface turns each post into a vertex with normal, texture and elevation data, or gives it
 * to a mask; buildSkirt hangs strips below the edge vertices using the bound and counts
 * buildSurface left; tessellate triangulates the open quads and can recompute normals, across
 * neighbour edges too. All share cd.indices, mapping each grid post to its vertex or to kNoHeight
 * or kMasked, and the arrays grow in step so one index reaches them all.
 */
#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/Locators>

#include <osg/CoordinateSystemNode>
#include <osg/PrimitiveSet>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

// Wraps the locator's out-parameter conversion so a model position from local coordinates can be
// used as a value.
osg::Vec3d unitToModel(const osgTerrain::Locator& locator, const osg::Vec3d& unit)
{
    osg::Vec3d model;
    locator.convertLocalToModel(unit, model);
    return model;
}

}  // namespace

// The tables are filled, and _separable set, only for a geocentric GeoLocator with an ellipsoid
// model, a valid unprojected extent and at least 2 posts each way; otherwise the object keeps just
// the locator and sizes.
GridPositions::GridPositions(const osgTerrain::Locator& locator, int cols, int rows, int border)
    : _locator(locator), _cols(cols), _rows(rows), _border(border)
{
    const auto* geo = dynamic_cast<const GeoLocator*>(&locator);
    const osg::EllipsoidModel* em = locator.getEllipsoidModel();
    if (!geo || locator.getCoordinateSystemType() != osgTerrain::Locator::GEOCENTRIC || !em || cols < 2 || rows < 2)
        return;
    const GeoExtent& extent = geo->getDataExtent();
    if (!extent.isValid() || !extent.getSRS() || extent.getSRS()->isProjected())
        return;
    _separable = true;
    const double a = em->getRadiusEquator(), b = em->getRadiusPolar();
    // _e2 is the ellipsoid's first eccentricity squared; for the WGS84 radii it comes to about
    // 0.00669.
    _e2 = (a * a - b * b) / (a * a);
    // Columns run from -border to cols+border-1, so column i sits at table index i+border; with a
    // 10-degree extent over 11 posts, column -1 lies at xMin - 1 degree.
    for (int i = -border; i < cols + border; ++i) {
        const double lon = osg::DegreesToRadians(extent.xMin() + double(i) / (cols - 1) * extent.width());
        _sinLon.push_back(std::sin(lon)), _cosLon.push_back(std::cos(lon));
    }
    for (int j = -border; j < rows + border; ++j) {
        const double lat = osg::DegreesToRadians(extent.yMin() + double(j) / (rows - 1) * extent.height());
        const double s = std::sin(lat);
        _sinLat.push_back(s), _cosLat.push_back(std::cos(lat));
        // _n is the prime-vertical radius of curvature at the row's latitude: a at the equator,
        // growing to a/sqrt(1 - e2) at the poles.
        _n.push_back(a / std::sqrt(1.0 - _e2 * s * s));
    }
}

// Goes through the locator itself, not the tables: the post's unit position is (i/(cols-1),
// j/(rows-1)) at height h.
void GridPositions::locatePost(int i, int j, double h, osg::Vec3d& m, osg::Vec3d* up) const
{
    const osg::Vec3d p(double(i) / (_cols - 1), double(j) / (_rows - 1), h);
    m = unitToModel(_locator, p);
    if (!up)
        return;
    *up = unitToModel(_locator, osg::Vec3d(p.x(), p.y(), h + 1.0)) - m;
    if (up->length() > 0.0)
        up->normalize();
}

// A positive ratio is used as given; otherwise it is lod/20 kept within [0.0625, 1]: lod 5 gives
// 0.25, lod 0 gives 0.0625, lod 25 gives 1.
double effectiveSampleRatio(double ratio, unsigned levelOfDetail)
{
    if (ratio > 0.0)
        return ratio;
    return std::clamp(double(levelOfDetail) / 20.0, 0.0625, 1.0);
}

// True when a unit-coordinate interval reaches into [0, 1]: it lies inside, crosses 0 or crosses
// 1. [-0.5, 0.2] and [-1, 2] overlap; [-1, 0] and [1, 2] only touch an end and do not.
bool maskAxisOverlaps(double lo, double hi)
{
    return (lo >= 0.0 && hi <= 1.0) || (lo <= 0.0 && hi > 0.0) || (lo < 1.0 && hi >= 1.0);
}

// Picks the narrower index type whenever it can address vertexCount vertices.
osg::DrawElements* newDrawElements(GLenum mode, unsigned vertexCount)
{
    // 16-bit indices wrap past 65,535 vertices (a 256 x 256 grid with its skirt passes that).
    if (vertexCount > 0xFFFFu)
        return new osg::DrawElementsUInt(mode);
    return new osg::DrawElementsUShort(mode);
}

namespace {

// Each mask's stitching ring lies on the nearest grid lines strictly outside its box, so the
// surface quads that stop at the ring share the ring's vertices (no crack between them).
void placeStitchingRing(TileMask& mask, int cols, int rows)
{
    // below(f) is the largest integer strictly under f, above(f) the smallest strictly over it:
    // below(4.0) = 3, below(4.2) = 4, above(8.0) = 9.
    auto below = [](double f) { return int(std::ceil(f)) - 1; };
    auto above = [](double f) { return int(std::floor(f)) + 1; };
    // Box edges in post units: with 17 columns, a box from x 0.25 to 0.5 gives 4 and 8, so the
    // ring runs from column 3 to column 9.
    const double fx0 = mask.unitMin.x() * (cols - 1), fx1 = mask.unitMax.x() * (cols - 1);
    const double fy0 = mask.unitMin.y() * (rows - 1), fy1 = mask.unitMax.y() * (rows - 1);
    // The max and min bound a far-off box before the int conversion, then the clamp keeps the ring
    // on the grid; a box wholly past the east edge clamps both ends to cols-1.
    mask.minI = std::clamp(below(std::max(fx0, -1.0)), 0, cols - 1);
    mask.maxI = std::clamp(above(std::min(fx1, double(cols))), 0, cols - 1);
    mask.minJ = std::clamp(below(std::max(fy0, -1.0)), 0, rows - 1);
    mask.maxJ = std::clamp(above(std::min(fy1, double(rows))), 0, rows - 1);
    // The ring needs at least one cell each way.
    if (mask.maxI == mask.minI)
        mask.maxI < cols - 1 ? ++mask.maxI : --mask.minI;
    if (mask.maxJ == mask.minJ)
        mask.maxJ < rows - 1 ? ++mask.maxJ : --mask.minJ;
}

// Two rings that overlap inside would each hold points of the other, which can belong to one mask
// only: one mask would lose its stitching there and the other's triangulation would fill its
// neighbour's hole. Such masks are cut as one, over the box of both (again until none overlap).
void mergeMeetingMasks(CompileData& cd)
{
    // Whole passes repeat until one merges nothing: a merged box is larger and may now meet masks
    // already passed, and erasing shifts the indices being walked.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t a = 0; a < cd.masks.size() && !merged; ++a)
            for (size_t b = a + 1; b < cd.masks.size() && !merged; ++b) {
                TileMask &ma = cd.masks[a], &mb = cd.masks[b];
                // Strict comparisons: rings that only share a grid line (ma.maxI equal to mb.minI)
                // have no cell or inner post in common, so they stay apart.
                if (!(ma.minI < mb.maxI && mb.minI < ma.maxI && ma.minJ < mb.maxJ && mb.minJ < ma.maxJ))
                    continue;
                // mb's boundaries and box are folded into ma before mb is erased, since mb refers
                // into the vector; the union keeps ma's z values.
                ma.boundaries.insert(ma.boundaries.end(), mb.boundaries.begin(), mb.boundaries.end());
                ma.unitMin.set(std::min(ma.unitMin.x(), mb.unitMin.x()), std::min(ma.unitMin.y(), mb.unitMin.y()),
                               ma.unitMin.z());
                ma.unitMax.set(std::max(ma.unitMax.x(), mb.unitMax.x()), std::max(ma.unitMax.y(), mb.unitMax.y()),
                               ma.unitMax.z());
                // The ring is placed afresh from the union box.
                placeStitchingRing(ma, cd.cols, cd.rows);
                cd.masks.erase(cd.masks.begin() + long(b));
                merged = true;
            }
    }
}

}  // namespace

void setupGrid(CompileData& cd, double sampleRatio)
{
    // Without a usable height field (missing, or under 2 posts either way) the tile is a flat 8 x
    // 8 grid.
    cd.rows = cd.cols = cd.originalRows = cd.originalCols = 8;
    cd.hasElevation = cd.heightField.valid() && cd.heightField->getNumColumns() >= 2 &&
                      cd.heightField->getNumRows() >= 2;
    if (cd.hasElevation) {
        cd.cols = cd.originalCols = int(cd.heightField->getNumColumns());
        cd.rows = cd.originalRows = int(cd.heightField->getNumRows());
    }

    cd.colFactor = cd.rowFactor = 1.0;
    if (sampleRatio != 1.0) {
        const float s = std::sqrt(float(sampleRatio));
        // Each axis scales by the square root of the ratio, with at least 4 posts: 257 posts at
        // ratio 0.25 give 128, and colFactor = 256/127, about 2.02, maps a new post back to
        // height-field columns.
        cd.cols = int(std::max(4u, unsigned(float(cd.originalCols) * s)));
        cd.rows = int(std::max(4u, unsigned(float(cd.originalRows) * s)));
        cd.colFactor = double(cd.originalCols - 1) / double(cd.cols - 1);
        cd.rowFactor = double(cd.originalRows - 1) / double(cd.rows - 1);
    }

    // The skirt's share is counted into surfaceVertexCount so the arrays below are reserved for
    // surface and skirt together; it is zero when no skirt is built.
    cd.skirtVertexCount = cd.createSkirt ? unsigned(4 * cd.cols + 4 * cd.rows - 8) : 0u;
    cd.surfaceVertexCount = unsigned(cd.rows * cd.cols) + cd.skirtVertexCount;

    // Every per-vertex array gets the same reservation because buildSurface and buildSkirt push to
    // all of them in step.
    cd.vertices = new osg::Vec3Array;
    cd.vertices->reserve(cd.surfaceVertexCount);
    cd.normals = new osg::Vec3Array;
    cd.normals->reserve(cd.surfaceVertexCount);
    cd.elevationAttribs = new osg::Vec4Array;
    cd.elevationAttribs->reserve(cd.surfaceVertexCount);
    cd.parentAttribs = new osg::Vec4Array;
    cd.parentAttribs->reserve(cd.surfaceVertexCount);
    cd.elevations = new osg::FloatArray;
    cd.elevations->reserve(cd.surfaceVertexCount);
    cd.tileCoords = new osg::Vec2Array;
    cd.tileCoords->reserve(cd.surfaceVertexCount);
    // One entry per grid post at k = j*cols + i, all kNoHeight until buildSurface assigns them.
    cd.indices.assign(cd.surfaceVertexCount, kNoHeight);
    for (CompileLayerCoords& layer : cd.layers) {
        layer.texCoords = new osg::Vec2Array;
        layer.texCoords->reserve(cd.surfaceVertexCount);
    }

    // Attribute 6 carries (up vector, raw height) and 7 (parent normal, parent height) per vertex,
    // unnormalised so the floats reach GL as written.
    if (cd.surface.valid()) {
        cd.surface->setVertexArray(cd.vertices.get());
        cd.surface->setNormalArray(cd.normals.get(), osg::Array::BIND_PER_VERTEX);
        cd.surface->setVertexAttribArray(6, cd.elevationAttribs.get(), osg::Array::BIND_PER_VERTEX);
        cd.surface->setVertexAttribNormalize(6, false);
        cd.surface->setVertexAttribArray(7, cd.parentAttribs.get(), osg::Array::BIND_PER_VERTEX);
        cd.surface->setVertexAttribNormalize(7, false);
    }

    // Rings are placed only now, once the final, possibly resampled, column and row counts are
    // known, and merged before buildSurface sorts any post into a mask.
    for (TileMask& mask : cd.masks)
        placeStitchingRing(mask, cd.cols, cd.rows);
    mergeMeetingMasks(cd);
}

void buildSurface(CompileData& cd)
{
    const osgTerrain::Locator& locator = *cd.tileLocator;
    cd.surfaceBound.init();
    const GridPositions grid(locator, cd.cols, cd.rows);
    // Parent heights are sampled only below level 0, with odd post counts on both axes and a
    // parent height sampler set.
    const bool parentSample = cd.levelOfDetail > 0 && (cd.cols & 1) && (cd.rows & 1) && cd.sampleParentHeight;
    thread_local std::vector<float> parentHeights;  // kept by each builder thread, as above
    thread_local std::vector<osg::Vec3> parentNormals;
    // The whole-grid parent sample is tried first; when it is unset or returns false, each post is
    // sampled on its own below.
    const bool parentGrid = parentSample && cd.sampleParentGrid &&
                            cd.sampleParentGrid(cd.cols, cd.rows, INTERP_TRIANGULATE, parentHeights, parentNormals);

    for (int j = 0; j < cd.rows; ++j) {
        for (int i = 0; i < cd.cols; ++i) {
            const int k = j * cd.cols + i;
            osg::Vec3d p(double(i) / (cd.cols - 1), double(j) / (cd.rows - 1), 0.0);
            bool valid = true;
            float h = 0.0f;
            // Without elevation every post is valid at height 0; a failed sample leaves the post
            // as kNoHeight and pushes nothing.
            if (cd.hasElevation && cd.sampleHeight)
                valid = cd.sampleHeight(p, &locator, h, INTERP_TRIANGULATE);
            // Scale and offset apply to the position only, while h stays raw for the attributes: h
            // = 100 with scale 2 and offset 5 gives z = 205.
            p.z() = h * cd.heightScale + cd.heightOffset;
            if (!valid) {
                cd.indices[k] = kNoHeight;
                continue;
            }

            TileMask* mask = nullptr;
            // A post goes to the first mask whose box holds it or whose ring holds it strictly
            // inside, and becomes one of that mask's inner points (unit x, y and scaled height)
            // instead of a vertex.
            for (TileMask& m : cd.masks) {
                const bool inBox = p.x() >= m.unitMin.x() && p.x() <= m.unitMax.x() && p.y() >= m.unitMin.y() &&
                                   p.y() <= m.unitMax.y();
                const bool inRing = i > m.minI && i < m.maxI && j > m.minJ && j < m.maxJ;
                if (inBox || inRing) {
                    mask = &m;
                    break;
                }
            }
            if (mask) {
                cd.indices[k] = kMasked;
                mask->innerPoints->push_back(osg::Vec3(p));
                continue;
            }

            // The index is the array size taken before the pushes, so the same value addresses
            // vertices, normals, attributes and coordinates.
            cd.indices[k] = int(cd.vertices->size());
            osg::Vec3d m, up;
            grid.positionAndUp(i, j, p.z(), m, up);
            // Positions are kept relative to tileCenter so the float vertex keeps the precision
            // that whole-earth coordinates would lose.
            const osg::Vec3 local(m - cd.tileCenter);
            cd.vertices->push_back(local);
            cd.surfaceBound.expandBy(local);

            for (CompileLayerCoords& layer : cd.layers) {
                if (!layer.ownsTexCoords)
                    continue;
                // Layers whose locator matches the tile's, or where either locator is missing,
                // reuse the tile's unit coordinates; the others are converted into the layer's own
                // local coordinates.
                if (layer.sameAsGeoLocator || !layer.locator.valid() || !cd.geoLocator.valid()) {
                    layer.texCoords->push_back(osg::Vec2(p.x(), p.y()));
                } else {
                    osg::Vec3d lc;
                    osgTerrain::Locator::convertLocalCoordBetween(*cd.geoLocator, p, *layer.locator, lc);
                    layer.texCoords->push_back(osg::Vec2(lc.x(), lc.y()));
                }
            }
            cd.tileCoords->push_back(osg::Vec2(p.x(), p.y()));
            cd.elevations->push_back(float(p.z()));

            // The normal starts as the post's up vector; tessellate may replace it.
            cd.normals->push_back(osg::Vec3(up));

            // The parent height defaults to the post's own raw height and the parent normal to
            // zero; a grid value of NO_DATA_VALUE keeps the own height but still takes the grid's
            // normal.
            float parentHeight = h;
            osg::Vec3 parentNormal(0.0f, 0.0f, 0.0f);
            if (parentGrid) {
                if (parentHeights[size_t(k)] != NO_DATA_VALUE)
                    parentHeight = parentHeights[size_t(k)];
                parentNormal = parentNormals[size_t(k)];
            } else if (parentSample) {
                cd.sampleParentHeight(p, &locator, parentHeight, INTERP_TRIANGULATE);
                if (cd.sampleParentNormal)
                    cd.sampleParentNormal(p, &locator, parentNormal, INTERP_TRIANGULATE);
            } else if (cd.sampleNormal) {
                cd.sampleNormal(p, &locator, parentNormal, INTERP_TRIANGULATE);
            }
            cd.elevationAttribs->push_back(osg::Vec4(osg::Vec3(up), h));
            cd.parentAttribs->push_back(osg::Vec4(parentNormal, parentHeight));
        }
    }
    // gridVertexCount counts only posts that became vertices; masked and missing posts add
    // nothing, and skirt vertices follow after it.
    cd.gridVertexCount = unsigned(cd.vertices->size());
    // With no vertex at all the bound stays invalid and its radius is set to -1.
    if (!cd.surfaceBound.valid())
        cd.surfaceBound.radius() = -1.0f;
}

void buildSkirt(CompileData& cd, double ratio)
{
    // The skirt depth is the bound's radius times ratio: radius 5000 at ratio 0.02 hangs each
    // skirt vertex 100 units below its edge vertex.
    const float h = float(cd.surfaceBound.radius() * ratio);
    // The index width is chosen for every vertex the tile can hold, grid and skirt alike.
    const unsigned vertexBudget = cd.gridVertexCount + cd.skirtVertexCount;
    osg::ref_ptr<osg::DrawElements> strip = newDrawElements(GL_TRIANGLE_STRIP, vertexBudget);

    // Hands a non-empty strip to the surface and starts a fresh one; an empty strip is kept for
    // reuse.
    auto closeStrip = [&]() {
        if (strip->getNumIndices() > 0 && cd.surface.valid())
            cd.surface->addPrimitiveSet(strip.get());
        if (strip->getNumIndices() > 0)
            strip = newDrawElements(GL_TRIANGLE_STRIP, vertexBudget);
    };
    auto visit = [&](int i, int j) {
        // A post without a vertex ends the current strip, so the skirt has a gap there instead of
        // joining across it.
        const int v = cd.indices[j * cd.cols + i];
        if (v < 0) {
            closeStrip();
            return;
        }
        const unsigned skirtIndex = unsigned(cd.vertices->size());
        const osg::Vec3 n = (*cd.normals)[v];
        // The skirt vertex hangs along the edge vertex's normal, and the height held in w of both
        // attributes drops by the same h.
        cd.vertices->push_back((*cd.vertices)[v] - n * h);
        cd.normals->push_back(n);
        cd.elevationAttribs->push_back((*cd.elevationAttribs)[v] - osg::Vec4(0, 0, 0, h));
        cd.parentAttribs->push_back((*cd.parentAttribs)[v] - osg::Vec4(0, 0, 0, h));
        for (CompileLayerCoords& layer : cd.layers)
            if (layer.ownsTexCoords)
                layer.texCoords->push_back((*layer.texCoords)[v]);
        // Skirt vertices are drawn too, so the tile coordinates cover them.
        cd.tileCoords->push_back((*cd.tileCoords)[v]);
        // Each edge post adds the pair (edge vertex, skirt vertex), so consecutive pairs form the
        // strip's wall quads.
        strip->addElement(unsigned(v));
        strip->addElement(skirtIndex);
    };

    // The walk goes round once: row 0 by rising i, the last column by rising j, the last row by
    // falling i, then column 0 by falling j down to (0, 0), where it began, so the wall closes.
    for (int i = 0; i < cd.cols - 1; ++i)
        visit(i, 0);
    for (int j = 0; j < cd.rows - 1; ++j)
        visit(cd.cols - 1, j);
    for (int i = cd.cols - 1; i > 0; --i)
        visit(i, cd.rows - 1);
    for (int j = cd.rows - 1; j >= 0; --j)
        visit(0, j);
    // The last strip is handed over too.
    closeStrip();
}

namespace {

// Matches the tile's edge normals with the neighbour's heights beyond one side.
struct EdgeSide {
    // May be null; normalizeEdge then leaves that side alone.
    const osg::HeightField* neighbor;
    int kind;  // 0 west, 1 east, 2 north, 3 south
};

// Adds to the tile's edge normals the faces formed by the neighbour's two rows or columns nearest
// the shared edge, so those normals take in both sides of it; bverts and belev are scratch reused
// across the four sides.
void normalizeEdge(CompileData& cd, const EdgeSide& side, bool optimize, std::vector<osg::Vec3>& bverts,
                   std::vector<float>& belev)
{
    const osg::HeightField* hf = side.neighbor;
    // Only a neighbour with the same post counts as this tile's height field is used.
    if (!hf || int(hf->getNumColumns()) != cd.originalCols || int(hf->getNumRows()) != cd.originalRows)
        return;
    bverts.clear();
    belev.clear();
    const int cols = cd.cols, rows = cd.rows;
    auto sample = [&](int c, int r, double ux, double uy) {
        // With a resampled grid the post index is scaled back to the height field: colFactor 2
        // (257 posts down to 129) makes column 127 read column 254.
        const int cc = cd.colFactor == 1.0 ? c : int(c * cd.colFactor);
        const int rr = cd.rowFactor == 1.0 ? r : int(r * cd.rowFactor);
        const float z = hf->getHeight(unsigned(std::clamp(cc, 0, cd.originalCols - 1)),
                                      unsigned(std::clamp(rr, 0, cd.originalRows - 1)));
        osg::Vec3d m;
        // The neighbour's heights are placed through this tile's locator at unit positions just
        // past its own edge.
        cd.tileLocator->convertLocalToModel(osg::Vec3d(ux, uy, z), m);
        bverts.push_back(osg::Vec3(m - cd.tileCenter));
        belev.push_back(z);
    };
    const double ci = 1.0 / (cols - 1), rj = 1.0 / (rows - 1);
    switch (side.kind) {
    // West: the neighbour's last two columns at x = -1 cell and x = 0, stored as (outer, edge)
    // pairs per row.
    case 0:
        for (int j = 0; j < rows; ++j)
            for (int c = cols - 2; c <= cols - 1; ++c)
                sample(c, j, (c - (cols - 1)) * ci, j * rj);
        break;
    // East: the neighbour's first two columns at x = 1 and 1 + one cell, stored as (edge, outer)
    // pairs per row.
    case 1:
        for (int j = 0; j < rows; ++j)
            for (int c = 0; c <= 1; ++c)
                sample(c, j, (c + cols - 1) * ci, j * rj);
        break;
    // North: the neighbour's rows 0 and 1 at y = 1 and 1 + one cell, each a full row of cols
    // points.
    case 2:
        for (int r = 0; r <= 1; ++r)
            for (int i = 0; i < cols; ++i)
                sample(i, r, i * ci, (r + rows - 1) * rj);
        break;
    // South: the neighbour's last two rows at y = -1 cell and y = 0.
    default:
        for (int r = rows - 2; r <= rows - 1; ++r)
            for (int i = 0; i < cols; ++i)
                sample(i, r, i * ci, (r - (rows - 1)) * rj);
        break;
    }

    osg::Vec3Array& normals = *cd.normals;
    const bool vertical = side.kind < 2;
    const int quads = vertical ? rows - 1 : cols - 1;
    // One quad per step along the edge: b0..b3 are its corners in bverts, a and b the tile's own
    // edge vertices it shares.
    for (int q = 0; q < quads; ++q) {
        int b0, b1, b2, b3, a, b;
        if (vertical) {
            b0 = 2 * q, b1 = 2 * q + 1, b2 = 2 * q + 2, b3 = 2 * q + 3;
            const int col = side.kind == 0 ? 0 : cols - 1;
            a = cd.indices[q * cols + col];
            b = cd.indices[(q + 1) * cols + col];
        } else {
            b0 = q, b1 = q + 1, b2 = cols + q, b3 = cols + q + 1;
            const int row = side.kind == 2 ? rows - 1 : 0;
            a = cd.indices[row * cols + q];
            b = cd.indices[row * cols + q + 1];
        }
        // A quad whose edge posts have no vertex adds nothing.
        if (a < 0 || b < 0)
            continue;
        const osg::Vec3 &v0 = bverts[b0], &v1 = bverts[b1], &v2 = bverts[b2], &v3 = bverts[b3];
        // The split follows tessellate's rule: with optimize, the diagonal b1-b2 is taken when its
        // height difference is no larger than that of b0-b3.
        const bool pattern1 = optimize && std::fabs(belev[b2] - belev[b1]) <= std::fabs(belev[b0] - belev[b3]);
        osg::Vec3 n1, n2;
        if (pattern1) {
            // Cross products stay unnormalised, so larger faces weigh more in the sum.
            n1 = (v0 - v2) ^ (v1 - v2);
            n2 = (v1 - v2) ^ (v3 - v2);
        } else {
            n1 = (v0 - v2) ^ (v3 - v2);
            n2 = (v1 - v0) ^ (v3 - v0);
        }
        // Which of the two edge vertices each face touches, by side and split.
        static const int kTargets[4][2][2] = {
            // {pattern1 N1, N2}, {pattern2 N1, N2}: 1 = A, 2 = B, 3 = both
            {{1, 3}, {2, 3}},  // west
            {{3, 2}, {3, 1}},  // east
            {{1, 3}, {3, 2}},  // north
            {{3, 2}, {1, 3}},  // south
        };
        // Only a and b receive the faces; the neighbour's points are not vertices of this tile.
        const int* t = kTargets[side.kind][pattern1 ? 0 : 1];
        if (t[0] & 1) normals[a] += n1;
        if (t[0] & 2) normals[b] += n1;
        if (t[1] & 1) normals[a] += n2;
        if (t[1] & 2) normals[b] += n2;
    }
}

}  // namespace

void tessellate(CompileData& cd, bool optimize, bool normalizeEdges, bool recalculateNormals)
{
    // A locator not in OpenGL orientation has each quad's rows swapped below, which flips every
    // triangle's winding.
    const bool swap = !cd.tileLocator->orientationOpenGL();
    const bool recalc = recalculateNormals && cd.hasElevation;
    const int rows = cd.rows, cols = cd.cols;

    // The index width comes from the vertices present now, skirt included if already built; the
    // list goes first among the surface's primitive sets.
    osg::ref_ptr<osg::DrawElements> tris = newDrawElements(GL_TRIANGLES, unsigned(cd.vertices->size()));
    if (cd.surface.valid())
        cd.surface->insertPrimitiveSet(0, tris.get());

    // The list is sized for two triangles per quad and the indices written in place (not
    // through its virtual addElement); it is cut to the triangles made at the end.
    auto* shortIndices = dynamic_cast<osg::DrawElementsUShort*>(tris.get());
    auto* intIndices = dynamic_cast<osg::DrawElementsUInt*>(tris.get());
    // Six indices per quad at most: a 17 x 17 grid reserves 16 * 16 * 6 = 1536.
    const size_t capacity = size_t(std::max(0, (rows - 1) * (cols - 1) * 6));
    if (shortIndices)
        shortIndices->resize(capacity);
    else if (intIndices)
        intIndices->resize(capacity);
    size_t count = 0;
    // count never passes the capacity, since each quad adds at most two triangles.
    auto addTriangle = [&](int a, int b, int c) {
        if (shortIndices) {
            (*shortIndices)[count] = GLushort(a), (*shortIndices)[count + 1] = GLushort(b);
            (*shortIndices)[count + 2] = GLushort(c);
        } else if (intIndices) {
            (*intIndices)[count] = GLuint(a), (*intIndices)[count + 1] = GLuint(b), (*intIndices)[count + 2] = GLuint(c);
        }
        count += 3;
    };

    osg::Vec3Array& normals = *cd.normals;
    osg::Vec3Array& verts = *cd.vertices;
    const osg::FloatArray& elev = *cd.elevations;
    // Only the grid's normals are summed again; the skirt keeps the up vectors it was hung by.
    if (recalc)
        std::fill(normals.begin(), normals.begin() + long(cd.gridVertexCount), osg::Vec3(0, 0, 0));

    for (int j = 0; j < rows - 1; ++j) {
        for (int i = 0; i < cols - 1; ++i) {
            // a is the quad's lower-left post and b the one above it; with swap they trade places.
            int a = j * cols + i, b = a + cols;
            if (swap)
                std::swap(a, b);
            const int i00 = cd.indices[a], i10 = cd.indices[a + 1], i01 = cd.indices[b], i11 = cd.indices[b + 1];
            // A quad with any corner lacking a vertex is left as a hole.
            if (i00 < 0 || i10 < 0 || i01 < 0 || i11 < 0)
                continue;
            bool masked = false;
            for (const TileMask& m : cd.masks)
                if (i >= m.minI && i < m.maxI && j >= m.minJ && j < m.maxJ) {
                    masked = true;
                    break;
                }
            if (masked)
                continue;

            const float e00 = elev[i00], e10 = elev[i10], e01 = elev[i01], e11 = elev[i11];
            const osg::Vec3 &p00 = verts[i00], &p10 = verts[i10], &p01 = verts[i01], &p11 = verts[i11];
            // Splits along the diagonal whose ends differ less in height: e00 = 0, e11 = 10, e01 =
            // 3, e10 = 4 gives |3 - 4| = 1 <= 10, so the diagonal runs 01-10.
            if (optimize && std::fabs(e01 - e10) <= std::fabs(e00 - e11)) {
                addTriangle(i01, i00, i10);
                addTriangle(i01, i10, i11);
                if (recalc) {
                    const osg::Vec3 n1 = (p00 - p01) ^ (p10 - p01);
                    const osg::Vec3 n2 = (p10 - p01) ^ (p11 - p01);
                    // Each triangle's unnormalised face normal is added to its three corners, so
                    // the diagonal's ends get both.
                    normals[i01] += n1 + n2, normals[i00] += n1, normals[i10] += n1 + n2, normals[i11] += n2;
                }
            } else {
                addTriangle(i01, i00, i11);
                addTriangle(i00, i10, i11);
                if (recalc) {
                    const osg::Vec3 n1 = (p00 - p01) ^ (p11 - p01);
                    const osg::Vec3 n2 = (p10 - p00) ^ (p11 - p00);
                    normals[i01] += n1, normals[i00] += n1 + n2, normals[i11] += n1 + n2, normals[i10] += n2;
                }
            }
        }
    }

    // The list is cut to the indices written, dropping the slots of skipped quads.
    if (shortIndices)
        shortIndices->resize(count);
    else if (intIndices)
        intIndices->resize(count);

    // Edge normalisation reads the neighbours in OpenGL orientation only; a flipped tile's
    // edge rows would lie outside its grid.
    if (recalc && normalizeEdges && !swap) {
        // Scratch for normalizeEdge, sized for two rows or columns of the longer side.
        std::vector<osg::Vec3> bverts;
        std::vector<float> belev;
        bverts.reserve(size_t(2 * std::max(rows, cols)));
        belev.reserve(size_t(2 * std::max(rows, cols)));
        const EdgeSide sides[4] = {{cd.westHeightField.get(), 0},
                                   {cd.eastHeightField.get(), 1},
                                   {cd.northHeightField.get(), 2},
                                   {cd.southHeightField.get(), 3}};
        for (const EdgeSide& side : sides)
            normalizeEdge(cd, side, optimize, bverts, belev);
    }

    // Normals are normalised only after the edge faces are added; a vertex in no face keeps a zero
    // normal.
    if (recalc)
        for (unsigned v = 0; v < cd.gridVertexCount; ++v)
            if (normals[v].length() > 0.0f)
                normals[v].normalize();
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

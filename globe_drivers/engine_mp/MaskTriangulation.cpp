// Mask holes: each mask's box is triangulated from the grid points inside it and a ring of grid
// points around it, with the mask boundary as a constraint whose inside is removed.

#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/Notify>

#include <osgEarthSymbology/Geometry>

#include <osgUtil/DelaunayTriangulator>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

const char* const LC = "[TileModelCompiler] ";

typedef std::vector<osg::Vec3d> Points;

// Inside or on the edge of a ring, in (x, y).
bool insideOrOn(const Points& ring, const osg::Vec3& q)
{
    bool in = false;
    for (size_t k = 0, l = ring.size() - 1; k < ring.size(); l = k++) {
        const osg::Vec3d &a = ring[l], &b = ring[k];
        const osg::Vec2d ab(b.x() - a.x(), b.y() - a.y()), aq(q.x() - a.x(), q.y() - a.y());
        const double cross = ab.x() * aq.y() - ab.y() * aq.x();
        const double dot = ab.x() * aq.x() + ab.y() * aq.y();
        if (std::fabs(cross) <= 1e-9 * ab.length() && dot >= 0.0 && dot <= ab.length2())
            return true;
        if ((b.y() > q.y()) != (a.y() > q.y()) && q.x() < (a.x() - b.x()) * (q.y() - b.y()) / (a.y() - b.y()) + b.x())
            in = !in;
    }
    return in;
}

double round6(double v) { return std::trunc(v * 1000000.0) / 1000000.0; }

// Height of a crop point from the outline edge it lies on (or the edge it is nearest in slope),
// among the edges of every outline of the mask.
bool interpolateAlongOutlines(const std::vector<Points>& outlines, osg::Vec3& c)
{
    double best = DBL_MAX, bestZ = 0.0;
    const double cx = round6(c.x()), cy = round6(c.y());
    for (const Points& outline : outlines) {
        for (size_t k = 0; k < outline.size(); ++k) {
            const osg::Vec3d& p1 = outline[k];
            const osg::Vec3d& p2 = outline[(k + 1) % outline.size()];
            const double x1 = round6(p1.x()), y1 = round6(p1.y()), x2 = round6(p2.x()), y2 = round6(p2.y());
            const bool inX = cx >= std::min(x1, x2) && cx <= std::max(x1, x2);
            const bool inY = cy >= std::min(y1, y2) && cy <= std::max(y1, y2);
            if (!inX || !inY)
                continue;
            const double d1 = std::hypot(c.x() - p1.x(), c.y() - p1.y());
            const double d2 = std::hypot(p2.x() - p1.x(), p2.y() - p1.y());
            if (d2 <= 0.0)
                continue;  // a repeated point has no direction to interpolate along
            const double z = d1 / d2 * (p2.z() - p1.z()) + p1.z();
            double e;
            bool accepted;
            if (std::fabs(x1 - x2) < 1e-6) {
                accepted = std::fabs(x1 - cx) < 1e-6;
                e = 1.0;
            } else {
                const double m1 = cx == x1 ? 0.0 : (cy - y1) / (cx - x1);
                const double m2 = (y2 - y1) / (x2 - x1);
                e = m2 != 0.0 ? std::fabs(1.0 - m1 / m2) : m1;
                accepted = e < 0.01;
            }
            if (accepted) {
                c.z() = float(z);
                return true;
            }
            if (e < best) {
                best = e;
                bestZ = z;
            }
        }
    }
    if (best < DBL_MAX) {
        c.z() = float(bestZ);
        return true;
    }
    return false;
}

}  // namespace

bool addTileMask(CompileData& cd, osg::Vec3dArray* boundary, osg::Geometry* maskGeometry)
{
    // An empty boundary has no box.
    if (!boundary || boundary->empty() || !cd.geoLocator.valid())
        return false;
    osg::Vec3d lo = boundary->front(), hi = boundary->front();
    for (const osg::Vec3d& p : *boundary) {
        lo.x() = std::min(lo.x(), p.x()), lo.y() = std::min(lo.y(), p.y());
        hi.x() = std::max(hi.x(), p.x()), hi.y() = std::max(hi.y(), p.y());
    }
    TileMask mask;
    cd.geoLocator->convertModelToLocal(lo, mask.unitMin);
    cd.geoLocator->convertModelToLocal(hi, mask.unitMax);
    if (!maskAxisOverlaps(mask.unitMin.x(), mask.unitMax.x()) || !maskAxisOverlaps(mask.unitMin.y(), mask.unitMax.y()))
        return false;
    mask.boundaries.push_back(boundary);
    mask.maskGeometry = maskGeometry;
    cd.masks.push_back(mask);
    return true;
}

void buildMaskGeometry(CompileData& cd)
{
    const osgTerrain::Locator& locator = *cd.tileLocator;
    const double ci = 1.0 / (cd.cols - 1), rj = 1.0 / (cd.rows - 1);

    for (TileMask& mask : cd.masks) {
        const int minI = mask.minI, maxI = mask.maxI, minJ = mask.minJ, maxJ = mask.maxJ;
        const int numI = maxI - minI + 1, numJ = maxJ - minJ + 1;

        // The ring runs along the box's south row west to east, up its east column, back along
        // its north row and down its west column.
        Points coverage(size_t(2 * (numI + numJ) - 4));
        std::vector<int> coverageGrid(coverage.size());
        auto place = [&](int index, int i, int j) {
            osg::Vec3d p(i * ci, j * rj, 0.0);
            const int v = cd.indices[j * cd.cols + i];
            float h = 0.0f;
            if (v >= 0)
                p.z() = (*cd.elevations)[v];  // the surface's own height, so the seam is shared
            else if (cd.hasElevation && cd.sampleHeight && cd.sampleHeight(p, &locator, h, INTERP_BILINEAR))
                p.z() = h * cd.heightScale + cd.heightOffset;
            coverage[size_t(index)] = p;
            coverageGrid[size_t(index)] = j * cd.cols + i;
        };
        for (int k = 0; k < numI; ++k) {
            place(k, minI + k, minJ);
            place(2 * numI + numJ - 3 - k, minI + k, maxJ);
        }
        for (int k = 0; k < numJ - 2; ++k) {
            place(numI + k, maxI, minJ + k + 1);
            place(2 * (numI + numJ) - 5 - k, minI, minJ + k + 1);
        }

        // Each boundary in the tile's unit space, without repeated points.
        std::vector<Points> outlines;
        for (const auto& boundary : mask.boundaries) {
            Points outline;
            for (const osg::Vec3d& b : *boundary) {
                osg::Vec3d u;
                cd.geoLocator->convertModelToLocal(b, u);
                if (!std::isfinite(u.x()) || !std::isfinite(u.y()))
                    continue;
                if (outline.empty() || (u - outline.back()).length2() > 1e-24)
                    outline.push_back(u);
            }
            while (outline.size() > 1 && (outline.front() - outline.back()).length2() <= 1e-24)
                outline.pop_back();
            outlines.push_back(std::move(outline));
        }

        // Ring points that are not already inside (a ring clamped to the tile edge) join the input.
        for (size_t k = 0; k < coverage.size(); ++k)
            if (cd.indices[size_t(coverageGrid[k])] != kMasked)
                mask.innerPoints->push_back(osg::Vec3(coverage[k]));

        osg::ref_ptr<osgUtil::DelaunayTriangulator> trig = new osgUtil::DelaunayTriangulator(mask.innerPoints.get());
        osg::ref_ptr<osgUtil::DelaunayConstraint> constraint = new osgUtil::DelaunayConstraint;
        osg::ref_ptr<osg::Vec3Array> cverts = new osg::Vec3Array;
        constraint->setVertexArray(cverts.get());

        // Each boundary cut to the ring: one or more polygons, each a constraint loop.
        std::vector<Points> parts;
        osg::ref_ptr<Symbology::Polygon> coveragePolygon = new Symbology::Polygon;
        coveragePolygon->assign(coverage.begin(), coverage.end());
        for (const Points& outline : outlines) {
            if (outline.size() < 3)
                continue;
            osg::ref_ptr<Symbology::Polygon> outlinePolygon = new Symbology::Polygon;
            outlinePolygon->assign(outline.begin(), outline.end());
            osg::ref_ptr<Symbology::Geometry> cropped;
            if (outlinePolygon->crop(coveragePolygon.get(), cropped)) {
                Symbology::GeometryIterator parts_(cropped.get(), false);
                while (parts_.hasMore()) {
                    Symbology::Geometry* part = parts_.next();
                    if (part->getType() == Symbology::Geometry::TYPE_POLYGON && part->size() >= 3)
                        parts.emplace_back(part->begin(), part->end());
                }
            }
        }
        if (!parts.empty()) {
            // Grid points inside the hole or on its edge would carry no triangle, and points on a
            // constraint edge make the triangulator cross the boundary: leave them out.
            osg::ref_ptr<osg::Vec3Array> kept = new osg::Vec3Array;
            kept->reserve(mask.innerPoints->size());
            for (const osg::Vec3& q : *mask.innerPoints)
                if (std::none_of(parts.begin(), parts.end(), [&q](const Points& part) { return insideOrOn(part, q); }))
                    kept->push_back(q);
            mask.innerPoints = kept;
            trig->setInputPointArray(kept.get());
            for (const Points& part : parts) {
                const unsigned first = unsigned(cverts->size());
                for (const osg::Vec3d& p : part)
                    cverts->push_back(osg::Vec3(p));
                constraint->addPrimitiveSet(new osg::DrawArrays(GL_LINE_LOOP, GLint(first), GLsizei(part.size())));
            }
        }

        for (osg::Vec3& c : *cverts) {
            int state = 0;
            auto match = [&](const Points& ring) {
                for (const osg::Vec3d& p : ring)
                    if (std::fabs(p.x() - c.x()) < 1e-6 && std::fabs(p.y() - c.y()) < 1e-6) {
                        c.z() = float(p.z());
                        return true;
                    }
                return false;
            };
            if (match(coverage))
                state = 1;
            if (std::any_of(outlines.begin(), outlines.end(), match))
                state += 2;
            if (state == 0 && !interpolateAlongOutlines(outlines, c))
                OE_WARN << LC << "Z-value not set for mask constraint vertex" << std::endl;
        }

        // A hole over the whole box leaves nothing to triangulate.
        bool triangulated = false;
        if (mask.innerPoints->size() >= 3) {
            if (!cverts->empty())
                trig->addInputConstraint(constraint.get());
            trig->setOutputNormalArray(new osg::Vec3Array);
            triangulated = trig->triangulate();
            if (triangulated && !cverts->empty())
                trig->removeInternalTriangles(constraint.get());
        }

        // Fill the mask geometry in the order the triangulator left its points.
        const osg::Vec3Array* points = triangulated ? trig->getInputPointArray() : nullptr;
        const size_t n = points ? points->size() : 0;
        osg::ref_ptr<osg::Vec3Array> verts = new osg::Vec3Array;
        verts->reserve(n);
        osg::ref_ptr<osg::Vec3Array> norms = new osg::Vec3Array;
        norms->reserve(n);
        mask.tileCoords = new osg::Vec2Array;
        mask.tileCoords->reserve(n);
        mask.texCoords.assign(cd.layers.size(), nullptr);
        for (auto& tc : mask.texCoords) {
            tc = new osg::Vec2Array;
            tc->reserve(n);
        }

        for (size_t k = 0; k < n; ++k) {
            const osg::Vec3& q = (*points)[k];
            // A point on a grid post with a surface vertex takes that vertex whole, so the mask
            // and the surface meet without a crack.
            const double gi = q.x() * (cd.cols - 1), gj = q.y() * (cd.rows - 1);
            const long ri = std::lround(gi), rjr = std::lround(gj);
            int v = -1;
            if (std::fabs(gi - double(ri)) < 1e-4 && std::fabs(gj - double(rjr)) < 1e-4 && ri >= 0 && ri < cd.cols &&
                rjr >= 0 && rjr < cd.rows)
                v = cd.indices[size_t(rjr * cd.cols + ri)];
            if (v >= 0 && unsigned(v) < cd.gridVertexCount) {
                verts->push_back((*cd.vertices)[size_t(v)]);
                norms->push_back((*cd.normals)[size_t(v)]);
                for (size_t l = 0; l < cd.layers.size(); ++l)
                    mask.texCoords[l]->push_back((*cd.layers[l].texCoords)[size_t(v)]);
                mask.tileCoords->push_back((*cd.tileCoords)[size_t(v)]);
                continue;
            }
            const osg::Vec3d qd(q);
            osg::Vec3d m, top;
            locator.convertLocalToModel(qd, m);
            locator.convertLocalToModel(osg::Vec3d(qd.x(), qd.y(), qd.z() + 1.0), top);
            verts->push_back(osg::Vec3(m - cd.tileCenter));
            osg::Vec3d up = top - m;
            if (up.length() > 0.0)
                up.normalize();
            norms->push_back(osg::Vec3(up));
            for (size_t l = 0; l < cd.layers.size(); ++l) {
                const CompileLayerCoords& layer = cd.layers[l];
                if (layer.sameAsGeoLocator || !layer.locator.valid() || !cd.geoLocator.valid()) {
                    mask.texCoords[l]->push_back(osg::Vec2(q.x(), q.y()));
                } else {
                    osg::Vec3d lc;
                    osgTerrain::Locator::convertLocalCoordBetween(*cd.geoLocator, qd, *layer.locator, lc);
                    mask.texCoords[l]->push_back(osg::Vec2(lc.x(), lc.y()));
                }
            }
            mask.tileCoords->push_back(osg::Vec2(q.x(), q.y()));
        }

        if (mask.maskGeometry) {
            mask.maskGeometry->setVertexArray(verts.get());
            mask.maskGeometry->setNormalArray(norms.get(), osg::Array::BIND_PER_VERTEX);
            if (triangulated && trig->getTriangles())
                mask.maskGeometry->addPrimitiveSet(trig->getTriangles());
        }
    }
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

/*
 * Samples, builds and resamples osg::HeightField grids of posts, and derives a cluster-culling
 * callback from one. HeightFieldNeighborhood holds a centre grid and up to eight neighbours, so a
 * normalized location past the centre's 0..1 range is handed to the grid that covers it, with its
 * coordinates rebased into that grid. Every sampler checks isUsable first and answers
 * NO_DATA_VALUE for posts that hold no height, so callers must test results with the same no-data
 * rule. getHeightAtNormalizedLocation maps 0..1 onto post indices and getHeightAtPixel does the
 * interpolation; resampleHeightField fills a reference grid through both.
 */
#include <osgEarth/HeightFieldUtils>

#include <algorithm>
#include <cmath>
#include <vector>

namespace osgEarth {

namespace {

// A post holds a height only if it is neither the no-data marker nor NaN or infinite.
bool hasData(float h)
{
    return h != NO_DATA_VALUE && std::isfinite(h);
}

// Packs the eight offsets around the centre into indices 0..7 by skipping 3x3 index 4, the centre:
// (-1,-1) gives 0, (1,0) gives 5-1=4 and (1,1) gives 8-1=7. Callers must reject (0,0) and offsets
// outside -1..1 before calling.
int slot(int x, int y)
{
    const int s = 3 * (y + 1) + (x + 1);
    return s < 4 ? s : s - 1;
}

}  // namespace

void HeightFieldNeighborhood::setNeighbor(int xoffset, int yoffset, osg::HeightField* hf)
{
    // Offsets outside -1..1 are ignored rather than written past the eight neighbour slots; (0,0)
    // goes to the centre, which has no slot.
    if (xoffset < -1 || xoffset > 1 || yoffset < -1 || yoffset > 1)
        return;
    if (xoffset == 0 && yoffset == 0)
        _center = hf;
    else
        _neighbors[slot(xoffset, yoffset)] = hf;
}

// Mirrors setNeighbor: out-of-range offsets yield null and (0,0) reads the centre.
osg::HeightField* HeightFieldNeighborhood::getNeighbor(int xoffset, int yoffset) const
{
    if (xoffset < -1 || xoffset > 1 || yoffset < -1 || yoffset > 1)
        return nullptr;
    if (xoffset == 0 && yoffset == 0)
        return _center.get();
    return _neighbors[slot(xoffset, yoffset)].get();
}

bool HeightFieldNeighborhood::getNeighborForNormalizedLocation(double u, double v,
                                                               osg::ref_ptr<osg::HeightField>& out_hf,
                                                               double& out_u, double& out_v) const
{
    // v grows northwards while neighbour rows grow southwards.
    const int x = u < 0.0 ? -1 : u > 1.0 ? 1 : 0;
    // Example: u=1.25, v=-0.25 picks x=1 and y=1, the south-east neighbour; values of exactly 0 or
    // 1 stay on the centre.
    const int y = v < 0.0 ? 1 : v > 1.0 ? -1 : 0;
    // More than one grid away in any direction there is no neighbour to ask.
    if (u < -1.0 || u > 2.0 || v < -1.0 || v > 2.0)
        return false;
    osg::HeightField* hf = getNeighbor(x, y);
    if (!hf)
        return false;
    out_hf = hf;
    // Rebases into the neighbour's own 0..1 range: u=1.25 becomes 0.25, and v=-0.25 with y=1
    // becomes 0.75, near that grid's north edge.
    out_u = u - x;
    out_v = v + y;
    return true;
}

bool HeightFieldUtils::isUsable(const osg::HeightField* hf)
{
    // At least 2x2 posts are needed because the bilinear path reads a cell of four, and the array
    // must hold every post so getHeight never reads past its end.
    return hf && hf->getNumColumns() >= 2 && hf->getNumRows() >= 2
        && hf->getFloatArray() && hf->getFloatArray()->size() >= hf->getNumColumns() * hf->getNumRows();
}

float HeightFieldUtils::getHeightAtPixel(const osg::HeightField* hf, double c, double r,
                                         ElevationInterpolation interpolation)
{
    if (!isUsable(hf) || !std::isfinite(c) || !std::isfinite(r))
        return NO_DATA_VALUE;
    const int cols = static_cast<int>(hf->getNumColumns());
    const int rows = static_cast<int>(hf->getNumRows());
    // Positions outside the grid are clamped to the edge posts rather than rejected.
    c = osg::clampBetween(c, 0.0, cols - 1.0);
    r = osg::clampBetween(r, 0.0, rows - 1.0);

    if (interpolation == INTERP_NEAREST) {
        // lround rounds halves away from zero, so c=2.5 reads column 3.
        const float h = hf->getHeight(static_cast<unsigned>(std::lround(c)), static_cast<unsigned>(std::lround(r)));
        return hasData(h) ? h : NO_DATA_VALUE;
    }

    // Both are clamped to 0 and above, where truncation is the floor.
    const int c0 = std::min(static_cast<int>(c), cols - 2);
    const int r0 = std::min(static_cast<int>(r), rows - 2);
    // fc and fr lie in 0..1. Capping c0 at cols-2 keeps c0+1 inside the grid: with 5 columns and
    // c=4, c0=3 and fc=1, so the result is the last post itself.
    const double fc = c - c0, fr = r - r0;
    const float ll = hf->getHeight(c0, r0), lr = hf->getHeight(c0 + 1, r0);
    const float ul = hf->getHeight(c0, r0 + 1), ur = hf->getHeight(c0 + 1, r0 + 1);

    // A post without data: the nearest post that has one among the four.
    if (!hasData(ll) || !hasData(lr) || !hasData(ul) || !hasData(ur)) {
        const float corners[4] = {ll, lr, ul, ur};
        // Squared distances in cell units from the sample point to each corner, in the same order
        // as corners.
        const double dist[4] = {fc * fc + fr * fr, (1 - fc) * (1 - fc) + fr * fr, fc * fc + (1 - fr) * (1 - fr),
                                (1 - fc) * (1 - fc) + (1 - fr) * (1 - fr)};
        int best = -1;
        for (int i = 0; i < 4; ++i)
            if (hasData(corners[i]) && (best < 0 || dist[i] < dist[best])) best = i;
        return best < 0 ? NO_DATA_VALUE : corners[best];
    }

    // Average weighs the posts by the areas opposite them: bilinear's numbers.
    return interpolateCell(ll, lr, ul, ur, fc, fr, interpolation);
}

float HeightFieldUtils::getHeightAtNormalizedLocation(const osg::HeightField* hf, double u, double v,
                                                      ElevationInterpolation interpolation)
{
    if (!isUsable(hf))
        return NO_DATA_VALUE;
    // 0..1 spans first to last post: u=0.5 on 257 columns is column 128.
    return getHeightAtPixel(hf, u * (hf->getNumColumns() - 1), v * (hf->getNumRows() - 1), interpolation);
}

bool HeightFieldUtils::getHeightAtNormalizedLocation(const HeightFieldNeighborhood& hood, double u, double v,
                                                     float& out_height, ElevationInterpolation interpolation)
{
    osg::ref_ptr<osg::HeightField> hf;
    double nu = 0.0, nv = 0.0;
    // Fails when the location is more than one grid out or falls in a neighbour that was never
    // set.
    if (!hood.getNeighborForNormalizedLocation(u, v, hf, nu, nv))
        return false;
    const float h = getHeightAtNormalizedLocation(hf.get(), nu, nv, interpolation);
    // A no-data sample counts as failure, so out_height is only ever written with a real height.
    if (!hasData(h))
        return false;
    out_height = h;
    return true;
}

osg::HeightField* HeightFieldUtils::createReferenceHeightField(const GeoExtent& extent, unsigned numCols,
                                                               unsigned numRows, bool)
{
    // The trailing bool is unused. Fewer than two posts a side would divide by zero in the spacing
    // below.
    if (numCols < 2 || numRows < 2 || !extent.isValid())
        return nullptr;
    osg::HeightField* hf = new osg::HeightField;
    hf->allocate(numCols, numRows);
    hf->setOrigin(osg::Vec3(static_cast<float>(extent.xMin()), static_cast<float>(extent.yMin()), 0.0f));
    // The spacing puts the first and last posts on the extent's edges: a width of 10 over 11
    // columns gives 1.
    hf->setXInterval(static_cast<float>(extent.width() / (numCols - 1)));
    hf->setYInterval(static_cast<float>(extent.height() / (numRows - 1)));
    // Every post starts at height 0, a real height, not no-data.
    std::fill(hf->getFloatArray()->begin(), hf->getFloatArray()->end(), 0.0f);
    return hf;
}

osg::HeightField* HeightFieldUtils::resampleHeightField(const osg::HeightField* input, const GeoExtent& extent,
                                                        unsigned newColumns, unsigned newRows,
                                                        ElevationInterpolation interpolation)
{
    if (!isUsable(input) || newColumns < 2 || newRows < 2)
        return nullptr;
    osg::ref_ptr<osg::HeightField> out = createReferenceHeightField(extent, newColumns, newRows);
    // An invalid extent yields no reference grid; the output then takes the input's origin, and
    // its spacing is not set here.
    if (!out) {
        out = new osg::HeightField;
        out->allocate(newColumns, newRows);
        out->setOrigin(input->getOrigin());
    }
    // Each output post samples the input at the same fraction of its span, so the extent sets only
    // the output's origin and spacing, not which part of the input is read.
    for (unsigned r = 0; r < newRows; ++r)
        for (unsigned c = 0; c < newColumns; ++c)
            out->setHeight(c, r,
                           getHeightAtNormalizedLocation(input, double(c) / (newColumns - 1),
                                                         double(r) / (newRows - 1), interpolation));
    // release hands the grid to the caller without deleting it.
    return out.release();
}

void HeightFieldUtils::scaleHeightFieldToDegrees(osg::HeightField* hf)
{
    if (!hf || !hf->getFloatArray())
        return;
    const float metresPerDegree = 111319.0f;
    // No-data posts are skipped so the marker survives the division.
    for (float& h : *hf->getFloatArray())
        if (hasData(h)) h /= metresPerDegree;
}

osg::ClusterCullingCallback* HeightFieldUtils::createClusterCullingCallback(const osg::HeightField* hf,
                                                                            const osg::EllipsoidModel* em,
                                                                            float verticalScale)
{
    if (!isUsable(hf) || !em)
        return nullptr;
    const unsigned cols = hf->getNumColumns(), rows = hf->getNumRows();
    const osg::Vec3d origin = hf->getOrigin();
    // Posts lie on meridians and parallels: the sines and cosines are taken once per column and
    // per row. The up of a point is the ellipsoid's normal at its latitude and longitude.
    const double a = em->getRadiusEquator(), b = em->getRadiusPolar();
    // e2 is the first eccentricity squared and n[r] the prime-vertical radius at each row's
    // latitude; world applies the geodetic-to-Cartesian formula, reading the grid's x and y as
    // longitude and latitude in degrees.
    const double e2 = (a * a - b * b) / (a * a);
    std::vector<double> sinLon(cols), cosLon(cols), sinLat(rows), cosLat(rows), n(rows);
    for (unsigned c = 0; c < cols; ++c) {
        const double lon = osg::DegreesToRadians(origin.x() + c * double(hf->getXInterval()));
        sinLon[c] = std::sin(lon), cosLon[c] = std::cos(lon);
    }
    for (unsigned r = 0; r < rows; ++r) {
        const double lat = osg::DegreesToRadians(origin.y() + r * double(hf->getYInterval()));
        sinLat[r] = std::sin(lat), cosLat[r] = std::cos(lat);
        n[r] = a / std::sqrt(1.0 - e2 * sinLat[r] * sinLat[r]);
    }
    auto world = [&](unsigned c, unsigned r, osg::Vec3d& out, osg::Vec3d& up) {
        float h = hf->getHeight(c, r);
        // A post without data is placed on the ellipsoid so it still bounds the tile.
        if (!hasData(h)) h = 0.0f;
        const double height = h * verticalScale;
        out.set((n[r] + height) * cosLat[r] * cosLon[c], (n[r] + height) * cosLat[r] * sinLon[c],
                (n[r] * (1.0 - e2) + height) * sinLat[r]);
        up.set(cosLon[c] * cosLat[r], sinLon[c] * cosLat[r], sinLat[r]);
    };

    osg::Vec3d centre, centreUp;
    // cols/2 and rows/2 are the exact middle post only when both counts are odd: 5 columns give
    // post 2.
    world(cols / 2, rows / 2, centre, centreUp);
    // The centre post when the count is odd; otherwise the middle of the extent at height 0.
    if (cols % 2 == 0 || rows % 2 == 0) {
        const double lon = origin.x() + 0.5 * (cols - 1) * hf->getXInterval();
        const double lat = origin.y() + 0.5 * (rows - 1) * hf->getYInterval();
        double x, y, z;
        em->convertLatLongHeightToXYZ(osg::DegreesToRadians(lat), osg::DegreesToRadians(lon), 0.0, x, y, z);
        centre.set(x, y, z);
        centreUp = em->computeLocalUpVector(x, y, z);
    }

    // The widest angle between the centre's up and the directions to the tile's border posts.
    double minDot = 1.0;
    double radius = 0.0;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            // Every border post is visited, but an interior post only when r+c is a multiple of 4,
            // about a quarter of them: (1,3) is read, (1,2) is not.
            if (r != 0 && r != rows - 1 && c != 0 && c != cols - 1 && (r + c) % 4 != 0)
                continue;
            osg::Vec3d p, up;
            world(c, r, p, up);
            osg::Vec3d d = p - centre;
            // radius is the distance to the farthest sampled post, including posts that coincide
            // with the centre.
            radius = std::max(radius, d.length());
            const double len = d.length();
            if (len > 0.0) {
                d /= len;
                minDot = std::min(minDot, d * centreUp);
            }
            // The post's own up is compared too, so the deviation covers the surface normals as
            // well as the directions to the posts.
            minDot = std::min(minDot, up * centreUp);
        }
    }
    osg::ClusterCullingCallback* ccc = new osg::ClusterCullingCallback;
    // Rounding can push a dot product slightly past 1 or -1; the clamp keeps the deviation a valid
    // cosine.
    ccc->set(centre, centreUp, static_cast<float>(osg::clampBetween(minDot, -1.0, 1.0)),
             static_cast<float>(radius));
    return ccc;
}

}  // namespace osgEarth

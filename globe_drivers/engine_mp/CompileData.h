#pragma once

// The working record of one tile compile and the geometric steps that fill it: the vertex grid,
// the surface, the skirt, the triangulation with its normals and the mask triangulation. The
// steps are free functions over this record so that they can be checked without a scene or a
// map; the tile compiler fills the record from a tile model and hands the result to MPGeometry.

#include <osgEarth/Common>

#include <osg/Array>
#include <osg/BoundingSphere>
#include <osg/Geometry>
#include <osg/Shape>
#include <osg/ref_ptr>
#include <osgTerrain/Locator>

#include <functional>
#include <vector>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Reads the tile's elevation at a unit point given in the locator's unit space; false when there
// is no height there.
typedef std::function<bool(const osg::Vec3d& unit, const osgTerrain::Locator* locator, float& height,
                           ElevationInterpolation interpolation)>
    HeightSampler;
typedef std::function<bool(const osg::Vec3d& unit, const osgTerrain::Locator* locator, osg::Vec3& normal,
                           ElevationInterpolation interpolation)>
    NormalSampler;
// Heights (NO_DATA_VALUE where there is none) and normals at every point of the tile's cols x rows
// grid at once, row by row; false when it cannot, and the point samplers serve instead.
typedef std::function<bool(int cols, int rows, ElevationInterpolation interpolation, std::vector<float>& heights,
                           std::vector<osg::Vec3>& normals)>
    GridSampler;

// One terrain mask that cuts the tile (or several masks cut as one, when their stitching rings
// overlap: each boundary is then a hole of the one mask geometry).
struct TileMask {
    std::vector<osg::ref_ptr<osg::Vec3dArray>> boundaries;  // map coordinates
    osg::Vec3d unitMin;  // the box of every boundary
    osg::Vec3d unitMax;
    osg::Geometry* maskGeometry = nullptr;  // held by the tile's geode
    osg::ref_ptr<osg::Vec3Array> innerPoints = new osg::Vec3Array;

    // The grid rectangle whose ring stitches the mask to the surface: the nearest grid lines
    // strictly outside the unit box, clamped to the tile, at least one cell each way.
    int minI = 0, minJ = 0, maxI = 0, maxJ = 0;

    // This mask geometry's own tile coordinates and, per compile layer, texture coordinates.
    osg::ref_ptr<osg::Vec2Array> tileCoords;
    std::vector<osg::ref_ptr<osg::Vec2Array>> texCoords;
};

// The per-layer part of a compile that the geometry steps touch.
struct CompileLayerCoords {
    osg::ref_ptr<const osgTerrain::Locator> locator;  // the layer image's unit space
    bool sameAsGeoLocator = true;  // texture coordinates are the tile's unit coordinates
    osg::ref_ptr<osg::Vec2Array> texCoords;
    bool ownsTexCoords = true;
};

struct CompileData {
    // Inputs, set before setupGrid.
    osg::ref_ptr<const osgTerrain::Locator> tileLocator;  // unit -> model (world) space
    osg::ref_ptr<const osgTerrain::Locator> geoLocator;   // tile locator in geographic form
    osg::ref_ptr<const osg::HeightField> heightField;     // null: a flat tile at the offset
    HeightSampler sampleHeight;                           // the tile's elevation
    NormalSampler sampleNormal;                           // the tile's own normal sampler
    HeightSampler sampleParentHeight;                     // null: no parent model
    NormalSampler sampleParentNormal;
    GridSampler sampleParentGrid;                         // null: point by point
    // Neighbour heightfields for edge normalisation, null when absent.
    osg::ref_ptr<const osg::HeightField> westHeightField, eastHeightField, northHeightField, southHeightField;
    unsigned levelOfDetail = 0;
    double heightScale = 1.0;
    double heightOffset = 0.0;
    bool createSkirt = false;
    osg::ref_ptr<osg::Geometry> surface;

    osg::Vec3d tileCenter;
    std::vector<CompileLayerCoords> layers;
    std::vector<TileMask> masks;

    // The grid.
    int rows = 8, cols = 8;
    int originalRows = 8, originalCols = 8;
    double colFactor = 1.0, rowFactor = 1.0;
    unsigned skirtVertexCount = 0;
    unsigned surfaceVertexCount = 0;
    bool hasElevation = false;

    // The surface arrays, in vertex order: grid vertices row by row, then the skirt.
    osg::ref_ptr<osg::Vec3Array> vertices;
    osg::ref_ptr<osg::Vec3Array> normals;
    osg::ref_ptr<osg::Vec4Array> elevationAttribs;  // unit up vector, raw height
    osg::ref_ptr<osg::Vec4Array> parentAttribs;     // parent normal, parent height
    osg::ref_ptr<osg::Vec2Array> tileCoords;        // every vertex drawn, skirt included
    osg::ref_ptr<osg::FloatArray> elevations;       // scaled height of every grid vertex
    std::vector<int> indices;                       // grid -> vertex; -1 no height, -2 masked
    osg::BoundingSphere surfaceBound;
    unsigned gridVertexCount = 0;  // vertices before the skirt
};

// World positions and up vectors of the posts of a grid over a locator's unit square. Over a
// geocentric tile in geographic degrees, longitude depends on the column and latitude on the
// row only, so their sines and cosines are taken once per column and row.
class GridPositions
{
public:
    // Posts -border .. cols - 1 + border across, likewise up.
    GridPositions(const osgTerrain::Locator& locator, int cols, int rows, int border = 0);
    // Post (i, j) at height h.
    void positionAndUp(int i, int j, double h, osg::Vec3d& position, osg::Vec3d& up) const
    {
        if (!_separable)
            return locatePost(i, j, h, position, &up);
        const size_t jj = size_t(j + _border), ii = size_t(i + _border);
        const double cosLat = _cosLat[jj], sinLat = _sinLat[jj], n = _n[jj];
        const double cosLon = _cosLon[ii], sinLon = _sinLon[ii];
        position.set((n + h) * cosLat * cosLon, (n + h) * cosLat * sinLon, (n * (1.0 - _e2) + h) * sinLat);
        up.set(cosLat * cosLon, cosLat * sinLon, sinLat);
    }
    // The same without the up vector.
    osg::Vec3d position(int i, int j, double h) const
    {
        osg::Vec3d out;
        if (!_separable) {
            locatePost(i, j, h, out, nullptr);
            return out;
        }
        const size_t jj = size_t(j + _border), ii = size_t(i + _border);
        const double cosLat = _cosLat[jj], sinLat = _sinLat[jj], n = _n[jj];
        out.set((n + h) * cosLat * _cosLon[ii], (n + h) * cosLat * _sinLon[ii], (n * (1.0 - _e2) + h) * sinLat);
        return out;
    }

private:
    // Through the locator, for grids that are not separable.
    void locatePost(int i, int j, double h, osg::Vec3d& position, osg::Vec3d* up) const;

    const osgTerrain::Locator& _locator;
    int _cols, _rows, _border;
    bool _separable = false;
    double _e2 = 0.0;
    std::vector<double> _sinLon, _cosLon, _sinLat, _cosLat, _n;
};

// No vertex for this grid point: no height there, or inside a mask.
constexpr int kNoHeight = -1;
constexpr int kMasked = -2;

// The sample ratio a compile uses: the terrain's own, or for ratios <= 0 one that grows with the
// level, level / 20 within [0.0625, 1].
double effectiveSampleRatio(double ratio, unsigned levelOfDetail);

// Whether a mask's unit box overlaps the tile's unit square on one axis.
bool maskAxisOverlaps(double lo, double hi);

// Sizes the grid and makes the surface arrays (attached to the surface geometry). A heightfield
// with fewer than two posts either way counts as none. Places each mask's stitching ring, and
// cuts masks whose rings overlap as one (the first keeps its geometry; the others' stay empty).
void setupGrid(CompileData& cd, double sampleRatio);
// Fills the surface vertices, their attributes and every layer's texture coordinates.
void buildSurface(CompileData& cd);
// Hangs a skirt of triangle strips, `ratio` of the surface radius deep, below the tile edge.
void buildSkirt(CompileData& cd, double ratio);
// Triangulates the grid (leaving mask holes) into a triangle list at primitive set 0 and, when
// asked and the tile has elevation, recomputes the normals, optionally across the tile edges.
void tessellate(CompileData& cd, bool optimizeOrientations, bool normalizeEdges, bool recalculateNormals);

// Adds a mask when its boundary's box overlaps the tile; false when it does not (or has no points).
bool addTileMask(CompileData& cd, osg::Vec3dArray* boundary, osg::Geometry* maskGeometry);
// Triangulates every mask's box with its boundary as a hole; fills the mask geometries' vertices,
// normals, triangles, tile coordinates and per-layer texture coordinates.
void buildMaskGeometry(CompileData& cd);

// A primitive set of the given mode whose indices are wide enough for `vertexCount` vertices.
osg::DrawElements* newDrawElements(GLenum mode, unsigned vertexCount);

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

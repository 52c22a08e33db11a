// The tile compiler on real tile models: the node it makes, the shortcuts it takes on a grid
// of the heightfield's own posts (same normals and heights as the elevation data gives), the
// draw-layer table, and the tile geometry's own values.

#include "TerrainTestTiles.h"
#include "globe_drivers/engine_mp/MPGeometry.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"

#include <gtest/gtest.h>

#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/MaskLayer>
#include <osgEarth/MaskSource>

#include <osg/Geode>

using namespace terraintest;
using namespace osgEarth;

namespace {

// Allocates a 16 by 16 RGBA image, a power-of-two size, so textures made from it are expected to
// get a mipmapped minification filter, unlike the 300 by 300 image further down.
osg::Image* image16()
{
    auto* image = new osg::Image;
    image->allocateImage(16, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    return image;
}

// The surface is taken as drawable 0 of the node's first child geode; the mask geometries follow
// it as drawables 1 and up. The result is null when the child is not a Geode or the drawable is
// not an MPGeometry.
MPGeometry* surfaceOf(TileNode& tile)
{
    auto* geode = dynamic_cast<osg::Geode*>(tile.getChild(0));
    return geode ? dynamic_cast<MPGeometry*>(geode->getDrawable(0)) : nullptr;
}

}  // namespace

TEST(TileModelCompiler, PostShortcutsMatchTheElevationData)
{
    const TileKey key(6, 40, 10, Profile::create("global-geodetic"));
    const MapInfo info;
    osg::ref_ptr<Map> map = new Map;
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
    model->setKey(key);
    model->setLocator(GeoLocator::createForKey(key, info));
    // The checks index vertex j * n + i, so they assume the compiler lays out the 17 by 17 posts
    // first, row by row. Skirt vertices, if any, come after them and are not checked.
    const int n = 17;
    model->elevationData() = TileModel::ElevationData(makeHeightField(Relief::Bowl, n), GeoLocator::createForKey(key, info), false);
    // West and east neighbours have x offsets of -1 and 1. The north neighbour (y = -1) gets a v
    // offset of +1, because v grows northward. There is no southern neighbour, so the south edge
    // must manage with the tile's own posts.
    model->elevationData().setNeighbor(-1, 0, makeHeightField(Relief::Bowl, n, -1.0, 0.0));
    model->elevationData().setNeighbor(1, 0, makeHeightField(Relief::Bowl, n, 1.0, 0.0));
    model->elevationData().setNeighbor(0, -1, makeHeightField(Relief::Bowl, n, 0.0, 1.0));  // north

    for (bool skirt : {false, true}) {
        MPTerrainEngineOptions options;
        // Both runs must give the same post values, so a skirt may only add vertices and must not
        // disturb the posts.
        options.skirtRatio() = skirt ? 0.05f : 0.0f;
        // The mask list is empty and the image unit is 0; a later test passes 3 and reads it back
        // from the geometry.
        osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
        osg::ref_ptr<TileNode> tile = compiler->compile(model.get(), frame);
        ASSERT_TRUE(tile.valid());
        EXPECT_EQ(tile->getName(), key.str());
        EXPECT_EQ(tile->getTileModel(), model.get());
        MPGeometry* surface = surfaceOf(*tile);
        ASSERT_TRUE(surface);
        EXPECT_EQ(surface->getDataVariance(), osg::Object::DYNAMIC);

        // Attribute 6 carries the vertex height in w. Attribute 7 carries a normal in xyz and a
        // height in w.
        const auto& attribs = *static_cast<const osg::Vec4Array*>(surface->getVertexAttribArray(6));
        const auto& parent = *static_cast<const osg::Vec4Array*>(surface->getVertexAttribArray(7));
        const auto& verts = *static_cast<const osg::Vec3Array*>(surface->getVertexArray());
        EXPECT_EQ(surface->getTileCoords()->size(), verts.size());
        const osg::HeightField* hf = model->elevationData().getHeightField();
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Row-major post index: post (3, 2) is vertex 2 * 17 + 3 = 37.
                const size_t v = size_t(j * n + i);
                // Unit coordinates of the post: i = 8 gives 8 / 16 = 0.5, the tile's middle.
                const osg::Vec3d p(double(i) / (n - 1), double(j) / (n - 1), 0.0);
                // No parent model: the second attribute holds the tile's own normal and height.
                osg::Vec3 expected;
                ASSERT_TRUE(model->elevationData().sampleNormal(p, model->getLocator(), expected, INTERP_TRIANGULATE));
                const osg::Vec3 got(parent[v].x(), parent[v].y(), parent[v].z());
                // Directions are compared by dot product. For unit vectors, above 0.999999 means
                // within roughly 0.08 degrees.
                ASSERT_GT(got * expected, 0.999999f) << i << "," << j;
                // The shortcut must read the raw post height, not an interpolated one, so the
                // match is exact to float precision.
                ASSERT_FLOAT_EQ(attribs[v].w(), hf->getHeight(unsigned(i), unsigned(j)));
                ASSERT_FLOAT_EQ(parent[v].w(), attribs[v].w());
                // The vertex sits where the locator puts the post.
                osg::Vec3d world;
                // Vertices are stored relative to the tile matrix's translation. Adding it back
                // gives a world position, and the 0.05 tolerance absorbs the float precision of
                // Vec3 vertices at planetary distances.
                model->getLocator()->convertLocalToModel(osg::Vec3d(p.x(), p.y(), attribs[v].w()), world);
                ASSERT_LT((osg::Vec3d(verts[v]) + tile->getMatrix().getTrans() - world).length(), 0.05);
            }
    }
}

// The heights and normals of a whole grid at once are what the point samplers give at each
// point: over the field's own posts, over a child tile's finer grid, with and without the
// neighbours and with posts that have no height. Grids that do not fit are refused.
TEST(TileModelCompiler, GridSamplesAreThePointSamples)
{
    const osg::ref_ptr<const Profile> profile = Profile::create("global-geodetic");
    const TileKey fieldKey(5, 20, 5, profile.get());
    const MapInfo info;
    struct Case {
        const char* name;
        int fieldPosts;
        TileKey gridKey;
        int gridPosts;
        bool neighbours;
        bool holes;
        bool fits;
    };
    const Case cases[] = {
        {"own posts", 17, fieldKey, 17, false, false, true},
        {"own posts, neighbours", 17, fieldKey, 17, true, false, true},
        {"own posts, holes", 17, fieldKey, 17, false, true, true},
        {"child 0", 17, fieldKey.createChildKey(0), 17, false, false, true},
        {"child 1, neighbours", 17, fieldKey.createChildKey(1), 17, true, false, true},
        {"child 2, holes", 17, fieldKey.createChildKey(2), 17, true, true, true},
        {"child 3, finer grid", 9, fieldKey.createChildKey(3), 33, true, false, true},
        {"grandchild", 17, fieldKey.createChildKey(3).createChildKey(0), 17, true, false, true},
        {"step no fraction of the posts", 17, fieldKey.createChildKey(0), 10, false, false, false},
        {"grid outside the field", 17, fieldKey.createNeighborKey(1, 0), 17, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field uses the same fieldKey locator whatever its post count, so the 9-post case
        // covers the same area at a coarser step.
        osg::ref_ptr<osg::HeightField> hf = makeHeightField(Relief::Bowl, c.fieldPosts);
        // Holes are placed at k = 0, 3, 6, 9, 12, 15 with rows (k * 7) % 17: (0,0), (3,4), (6,8),
        // (9,12), (12,16) and (15,3). This scatters them over edges, corners and interior.
        if (c.holes)
            for (int k = 0; k < c.fieldPosts; k += 3)
                hf->setHeight(unsigned(k), unsigned((k * 7) % c.fieldPosts), NO_DATA_VALUE);
        TileModel::ElevationData data(hf.get(), GeoLocator::createForKey(fieldKey, info), false);
        // All eight neighbours are set. Their v offset is -y, so the north neighbour (y = -1) sits
        // at v offset +1.
        if (c.neighbours)
            for (int x = -1; x <= 1; ++x)
                for (int y = -1; y <= 1; ++y)
                    if (x || y)  // y = -1 is north, where v grows
                        data.setNeighbor(x, y, makeHeightField(Relief::Bowl, c.fieldPosts, x, -y));
        osg::ref_ptr<GeoLocator> grid = GeoLocator::createForKey(c.gridKey, info);
        std::vector<float> heights;
        std::vector<osg::Vec3> normals;
        // sampleGrid returns false for the two refused cases. For "step no fraction", 10 posts on
        // a child give a step of 1/9 of half the field, which is 1/18. The field step is 1/16, and
        // 18/16 is not a whole number. In the child cases with 17 posts, the step is 1/32, exactly
        // half a field step. For the "grid outside" case, the east neighbour's key lies wholly
        // beyond the field.
        const bool sampled = data.sampleGrid(*grid, c.gridPosts, c.gridPosts, INTERP_TRIANGULATE, heights, normals);
        ASSERT_EQ(sampled, c.fits);
        if (!sampled)
            continue;
        // Results are row-major, gridPosts squared entries, with the same indexing as the point
        // loop below.
        ASSERT_EQ(heights.size(), size_t(c.gridPosts * c.gridPosts));
        ASSERT_EQ(normals.size(), heights.size());
        for (int j = 0; j < c.gridPosts; ++j)
            for (int i = 0; i < c.gridPosts; ++i) {
                const osg::Vec3d p(double(i) / (c.gridPosts - 1), double(j) / (c.gridPosts - 1), 0.0);
                const size_t k = size_t(j * c.gridPosts + i);
                // The sampler's return value is not checked and h starts at NO_DATA_VALUE. Where
                // sampleHeight leaves h unwritten, the grid must therefore hold NO_DATA_VALUE as
                // well.
                float h = NO_DATA_VALUE;
                data.sampleHeight(p, grid.get(), h, INTERP_TRIANGULATE);
                ASSERT_FLOAT_EQ(heights[k], h) << i << "," << j;
                osg::Vec3 n;
                // A normal is required at every point, holes included.
                ASSERT_TRUE(data.sampleNormal(p, grid.get(), n, INTERP_TRIANGULATE));
                ASSERT_GT(normals[k] * n, 0.999999f) << i << "," << j;
            }
    }
}

// With the parent tile's model alive, the second attribute holds the parent's surface under
// each vertex: its height and normal there.
TEST(TileModelCompiler, ParentSurfaceUnderEachVertex)
{
    const TileKey parentKey(5, 20, 5, Profile::create("global-geodetic"));
    const TileKey key = parentKey.createChildKey(3);
    const MapInfo info;
    osg::ref_ptr<Map> map = new Map;
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    osg::ref_ptr<TileModel> parent = new TileModel(frame.getRevision(), info);
    parent->setKey(parentKey);
    parent->setLocator(GeoLocator::createForKey(parentKey, info));
    parent->elevationData() =
        TileModel::ElevationData(makeHeightField(Relief::Noisy, 17), GeoLocator::createForKey(parentKey, info), false);
    osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
    model->setKey(key);
    model->setLocator(GeoLocator::createForKey(key, info));
    model->elevationData() =
        TileModel::ElevationData(makeHeightField(Relief::Sloped, 17), GeoLocator::createForKey(key, info), false);
    // With a parent model set, the compiler samples the parent's surface for attribute 7 instead
    // of the tile's own.
    model->parentModel() = parent.get();

    MPTerrainEngineOptions options;
    osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
    osg::ref_ptr<TileNode> tile = compiler->compile(model.get(), frame);
    const auto& attribs = *static_cast<const osg::Vec4Array*>(surfaceOf(*tile)->getVertexAttribArray(7));
    // The child is the parent's south-east quarter: its post (i, j) is the parent's unit point
    // (0.5 + i / 32, j / 32).
    const osg::HeightField* hf = parent->elevationData().getHeightField();
    for (int j = 0; j < 17; ++j)
        for (int i = 0; i < 17; ++i) {
            const osg::Vec4& a = attribs[size_t(j * 17 + i)];
            const osg::Vec3d under(0.5 + i / 32.0, j / 32.0, 0);
            // Only even child posts land on parent posts. For example, child post (4, 6) is unit
            // point (0.625, 0.1875), which is parent post (10, 3), that is (8 + 4/2, 6/2).
            if (i % 2 == 0 && j % 2 == 0) {
                EXPECT_FLOAT_EQ(a.w(), hf->getHeight(unsigned(8 + i / 2), unsigned(j / 2))) << i << "," << j;
            }
            float h = 0.0f;
            // Every child post, including the odd ones between parent posts, must equal the
            // parent's triangulated interpolation at that point.
            ASSERT_TRUE(parent->elevationData().sampleHeight(under, parent->getLocator(), h, INTERP_TRIANGULATE));
            EXPECT_FLOAT_EQ(a.w(), h) << i << "," << j;
            osg::Vec3 n;
            parent->elevationData().sampleNormal(under, parent->getLocator(), n, INTERP_TRIANGULATE);
            // The normal tolerance here is looser than in the other tests.
            EXPECT_GT(osg::Vec3(a.x(), a.y(), a.z()) * n, 0.99999f) << i << "," << j;
        }
}

// A layer without a locator is left out without leaving a gap in the draw-layer table; copies
// of the tile geometry keep their image units; the tile key value counts rows from the south.
TEST(TileModelCompiler, DrawLayersAndGeometryValues)
{
    const TileKey key(2, 3, 1, Profile::create("global-geodetic"));  // 8 x 4 tiles at level 2
    const MapInfo info;
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<ImageLayer> first = new ImageLayer(ImageLayerOptions()), second = new ImageLayer(ImageLayerOptions());
    map->addImageLayer(first.get());
    map->addImageLayer(second.get());
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
    model->setKey(key);
    model->setLocator(GeoLocator::createForKey(key, info));
    // The first layer is given no locator, so the compiler must leave it out.
    model->colorData()[int(first->getUID())] = TileModel::ColorData(first.get(), 0, image16(), nullptr, key, false);
    // The second layer, with a locator, must land in table slot 0 and not slot 1.
    model->colorData()[int(second->getUID())] =
        TileModel::ColorData(second.get(), 1, image16(), GeoLocator::createForKey(key, info), key, false);

    MPTerrainEngineOptions options;
    // Image unit 3 is passed here so that both the compiled geometry and its copy can be checked
    // for it.
    osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 3, true, options);
    osg::ref_ptr<TileNode> tile = compiler->compile(model.get(), frame);
    MPGeometry* surface = surfaceOf(*tile);
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->getLayers().size(), 1u);
    EXPECT_EQ(surface->getLayers()[0]._layerID, int(second->getUID()));
    EXPECT_EQ(surface->getLayers()[0]._texCoords->size(), surface->getVertexArray()->getNumElements());
    EXPECT_TRUE(surface->getLayers()[0]._opaque);
    EXPECT_EQ(surface->getImageUnit(), 3);

    // Key (2, 3, 1) lies in column 3. Row 1 counted from the north is row 4 - 1 - 1 = 2 counted
    // from the south, and z is the level, 2.
    EXPECT_FLOAT_EQ(surface->getTileKeyValue().x(), 3.0f);
    EXPECT_FLOAT_EQ(surface->getTileKeyValue().y(), 2.0f);
    EXPECT_FLOAT_EQ(surface->getTileKeyValue().z(), 2.0f);
    // The w component is read only after getBoundingBox, which the test relies on to set it. It is
    // positive for this tile's geometry and -1 for the vertex-less geometry below.
    surface->getBoundingBox();
    EXPECT_GT(surface->getTileKeyValue().w(), 0.0f);

    // Textures of images that are no power of two do without mipmaps.
    osg::ref_ptr<osg::Image> odd = new osg::Image;
    // A 300 by 300 image is not a power of two, so its texture must use plain LINEAR.
    odd->allocateImage(300, 300, 1, GL_RGB, GL_UNSIGNED_BYTE);
    const TileModel::ColorData oddData(second.get(), 0, odd.get(), GeoLocator::createForKey(key, info), key, false);
    EXPECT_EQ(oddData.getTexture()->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    EXPECT_EQ(model->colorData()[int(second->getUID())].getTexture()->getFilter(osg::Texture::MIN_FILTER),
              osg::Texture::LINEAR_MIPMAP_LINEAR);

    // A shallow copy must keep the image unit of the geometry it copies.
    osg::ref_ptr<MPGeometry> copy = new MPGeometry(*surface, osg::CopyOp::SHALLOW_COPY);
    EXPECT_EQ(copy->getImageUnit(), 3);
    // Built for the key and frame alone, this geometry has no vertices.
    osg::ref_ptr<MPGeometry> empty = new MPGeometry(key, frame, 0);
    empty->getBoundingBox();
    EXPECT_FLOAT_EQ(empty->getTileKeyValue().w(), -1.0f);
}

// However it is made, a tile geometry draws without display lists and vertex buffer objects
// (its draw code sets up its arrays itself, once per layer).
TEST(TileModelCompiler, GeometriesDrawWithoutDisplayListsHoweverMade)
{
    const TileKey key(2, 3, 1, Profile::create("global-geodetic"));
    osg::ref_ptr<Map> map = new Map;
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    osg::ref_ptr<MPGeometry> made = new MPGeometry(key, frame, 0);
    struct Case {
        const char* how;
        osg::ref_ptr<osg::Object> geometry;
    };
    // The four cases cover the tile constructor, default construction, a shallow clone and
    // cloneType. Each is checked through dynamic_cast, so clone and cloneType must also return
    // MPGeometry.
    const Case cases[] = {
        {"for a tile", made.get()},
        {"by default", new MPGeometry},
        {"as a copy", made->clone(osg::CopyOp::SHALLOW_COPY)},
        {"as its type's clone", made->cloneType()},
    };
    for (const Case& c : cases) {
        auto* geometry = dynamic_cast<MPGeometry*>(c.geometry.get());
        ASSERT_NE(geometry, nullptr) << c.how;
        EXPECT_FALSE(geometry->getUseDisplayList()) << c.how;
        EXPECT_FALSE(geometry->getUseVertexBufferObjects()) << c.how;
    }
}

namespace {

// A mask outline given in degrees.
class OutlineSource : public MaskSource
{
public:
    explicit OutlineSource(std::vector<osg::Vec3d> points) : _points(std::move(points)) {}
    // Returns a new array on every call, built from points already in longitude and latitude
    // degrees. The spatial reference and progress arguments are ignored.
    osg::Vec3dArray* createBoundary(const SpatialReference*, ProgressCallback*) override
    {
        return new osg::Vec3dArray(_points.begin(), _points.end());
    }

private:
    std::vector<osg::Vec3d> _points;
};

// Unit points of the test tile are converted to longitude and latitude at height 0. The level is
// passed through the "min_level" setting of the layer options.
MaskLayer* maskLayer(const TestTile& tile, const std::vector<osg::Vec2d>& unit, unsigned minLevel)
{
    std::vector<osg::Vec3d> points;
    for (const osg::Vec2d& u : unit) {
        double lon, lat;
        tile.unitToLonLat(u.x(), u.y(), lon, lat);
        points.push_back(osg::Vec3d(lon, lat, 0.0));
    }
    Config conf("mask");
    conf.set("min_level", std::to_string(minLevel));
    return new MaskLayer(MaskLayerOptions(ConfigOptions(conf)), new OutlineSource(points));
}

}  // namespace

// Masks from the map's mask layers: each cutting layer at or above its level gets a mask
// geometry with its own coordinates and the surface's draw layers.
TEST(TileModelCompiler, MaskLayersCutFromTheirLevel)
{
    const TileKey key(5, 33, 8, Profile::create("global-geodetic"));
    const TestTile tile = tileOf(key);
    const MapInfo info;
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions());
    map->addImageLayer(layer.get());
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
    model->setKey(key);
    model->setLocator(GeoLocator::createForKey(key, info));
    model->elevationData() = TileModel::ElevationData(makeHeightField(Relief::Sloped, 17), GeoLocator::createForKey(key, info), false);
    model->colorData()[int(layer->getUID())] =
        TileModel::ColorData(layer.get(), 0, image16(), GeoLocator::createForKey(key, info), key, false);

    MaskLayerVector masks;
    // This mask's minimum level, 5, equals the tile's level, so it cuts.
    masks.push_back(maskLayer(tile, {{0.2, 0.2}, {0.4, 0.2}, {0.3, 0.4}}, 5));
    masks.push_back(maskLayer(tile, {{0.6, 0.6}, {0.8, 0.6}, {0.8, 0.8}, {0.6, 0.8}}, 0));
    // With a minimum level of 6, above the tile's level of 5, this layer is skipped. That leaves
    // the surface plus two masks, so three drawables.
    masks.push_back(maskLayer(tile, {{0.5, 0.1}, {0.7, 0.1}, {0.6, 0.3}}, 6));  // deeper levels only
    MPTerrainEngineOptions options;
    osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(masks, 0, true, options);
    osg::ref_ptr<TileNode> node = compiler->compile(model.get(), frame);
    auto* geode = dynamic_cast<osg::Geode*>(node->getChild(0));
    ASSERT_TRUE(geode);
    ASSERT_EQ(geode->getNumDrawables(), 3u);
    for (unsigned d = 1; d < 3; ++d) {
        auto* mask = dynamic_cast<MPGeometry*>(geode->getDrawable(d));
        ASSERT_TRUE(mask);
        const unsigned n = mask->getVertexArray()->getNumElements();
        ASSERT_GT(n, 0u);
        ASSERT_TRUE(mask->getTileCoords());
        EXPECT_EQ(mask->getTileCoords()->size(), n);
        ASSERT_EQ(mask->getLayers().size(), 1u);
        EXPECT_EQ(mask->getLayers()[0]._texCoords->size(), n);
        // A mask geometry shares the surface's texture object and does not get a copy of it.
        EXPECT_EQ(mask->getLayers()[0]._tex, surfaceOf(*node)->getLayers()[0]._tex);
        EXPECT_EQ(mask->getImageUnit(), 0);
    }

    // A fourth mask within a grid cell of the second: the two are cut as one geometry.
    masks.push_back(maskLayer(tile, {{0.805, 0.6}, {0.9, 0.6}, {0.9, 0.8}, {0.805, 0.8}}, 0));
    compiler = new TileModelCompiler(masks, 0, true, options);
    node = compiler->compile(model.get(), frame);
    geode = dynamic_cast<osg::Geode*>(node->getChild(0));
    ASSERT_TRUE(geode);
    ASSERT_EQ(geode->getNumDrawables(), 3u);
    for (unsigned d = 1; d < 3; ++d) {
        auto* mask = dynamic_cast<MPGeometry*>(geode->getDrawable(d));
        ASSERT_TRUE(mask);
        ASSERT_TRUE(mask->getVertexArray());
        ASSERT_EQ(mask->getLayers().size(), 1u);
        EXPECT_EQ(mask->getTileCoords()->size(), mask->getVertexArray()->getNumElements());
    }
}

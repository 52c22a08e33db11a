// Tile models from real map layers over a tile source made here: colour data with ancestor
// fallback and layer order, elevation with its cache, parent models, premultiplied copies, and
// several builder threads sharing one factory (also run under ThreadSanitizer).

#include "globe_drivers/engine_mp/TileModelFactory.h"
#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <gtest/gtest.h>

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Locators>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/TileSource>

#include <atomic>
#include <thread>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

// Solid images up to a level, 17 x 17 heightfields of the tile's level everywhere.
class TestSource : public TileSource
{
public:
    TestSource(int maxImageLevel, unsigned char alpha = 255, bool shareImage = false,
               const char* profile = "global-geodetic")
        : TileSource(TileSourceOptions()), _maxImageLevel(maxImageLevel), _alpha(alpha), _shareImage(shareImage)
    {
        setProfile(Profile::create(profile));
    }
    Status initialize(const osgDB::Options*) override { return Status(); }
    // Counts every call, including those that return no image, so tests can check which keys were
    // read. Levels deeper than `_maxImageLevel` get null, so a level of -1 gives no image at any
    // level.
    osg::Image* createImage(const TileKey& key, ProgressCallback*) override
    {
        ++imageCalls;
        if (int(key.getLOD()) > _maxImageLevel)
            return nullptr;
        // Once one image has been made with sharing on, every later call returns that same object.
        // This lets the premultiply test inspect the very image the source handed out after
        // several builds.
        if (_shareImage && shared.valid())
            return shared.get();
        auto* image = new osg::Image;
        image->allocateImage(16, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        for (unsigned k = 0; k < 16 * 16; ++k) {
            unsigned char* p = image->data() + 4 * k;
            // Every pixel is (200, 100, 50, alpha). With alpha 128, premultiplying this image in
            // place would turn the first byte from 200 into about 100 (200 × 128 / 255). The
            // premultiply test checks for 200 at its end.
            p[0] = 200, p[1] = 100, p[2] = 50, p[3] = _alpha;
        }
        if (_shareImage)
            shared = image;
        return image;
    }
    // Every sample equals the key's level times 10, so a level 4 tile reads 40 everywhere. A 17 x
    // 17 grid has its centre at (8, 8).
    osg::HeightField* createHeightField(const TileKey& key, ProgressCallback* progress) override
    {
        ++heightCalls;
        // As a read that was cancelled while the source made its answer from several parts.
        if (cancelWhileReading && progress)
            progress->cancel();
        if (int(key.getLOD()) > maxHeightLevel)
            return nullptr;
        auto* hf = new osg::HeightField;
        hf->allocate(17, 17);
        for (unsigned r = 0; r < 17; ++r)
            for (unsigned c = 0; c < 17; ++c)
                hf->setHeight(c, r, float(key.getLOD() * 10));
        return hf;
    }
    // These are atomic because ThreadedBuilders may call the same source from several threads at
    // once.
    std::atomic<int> imageCalls{0}, heightCalls{0};
    // The default of 99 lets every level these tests use have heights. The quad test lowers it per
    // case to end elevation at a chosen level.
    int maxHeightLevel = 99;
    bool cancelWhileReading = false;
    // Public so the premultiply test can read the image back after the builds.
    osg::ref_ptr<osg::Image> shared;

private:
    int _maxImageLevel;
    unsigned char _alpha;
    bool _shareImage;
};

const Profile* geodetic() { return Profile::create("global-geodetic"); }

}  // namespace

TEST(TileModelFactory, ColourDataOrderFallbackAndElevation)
{
    osg::ref_ptr<Map> map = new Map;
    // `none` never gives an image, `deep` gives images down to level 20, and `shallow` gives them
    // only down to level 2.
    osg::ref_ptr<TestSource> none = new TestSource(-1), deep = new TestSource(20), shallow = new TestSource(2);
    osg::ref_ptr<ImageLayer> empty = new ImageLayer(ImageLayerOptions(), none.get());
    osg::ref_ptr<ImageLayer> disabled = new ImageLayer(ImageLayerOptions(), deep.get());
    osg::ref_ptr<ImageLayer> coarse = new ImageLayer(ImageLayerOptions(), shallow.get());
    // The disabled layer would have data at every level, so seeing only one colour entry shows it
    // was skipped.
    disabled->setEnabled(false);
    map->addImageLayer(empty.get());
    map->addImageLayer(disabled.get());
    map->addImageLayer(coarse.get());
    // Only the heightfields of this source are used; its image level of -1 plays no part.
    osg::ref_ptr<TestSource> heights = new TestSource(-1);
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), heights.get()));

    MPTerrainEngineOptions options;
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live");
    osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(live.get(), options);
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);

    // A level 4 tile, two levels below the deepest image `shallow` can give.
    const TileKey key(4, 18, 5, geodetic());
    osg::ref_ptr<TileModel> model;
    factory->buildTileModel(key, frame, model, nullptr);
    ASSERT_TRUE(model.valid());
    EXPECT_EQ(model->getKey(), key);

    // The first layer gives nothing, the second is disabled: the third is order 0, from two
    // levels up, with the tile's own key.
    ASSERT_EQ(model->colorData().size(), 1u);
    TileModel::ColorData color;
    // Colour data is looked up by the layer's UID cast to int.
    ASSERT_TRUE(model->findColorData(int(coarse->getUID()), color));
    EXPECT_EQ(color.getOrder(), 0u);
    EXPECT_TRUE(color.isFallbackData());
    EXPECT_EQ(color.getTileKey(), key);
    // Two parent steps take level 4 to level 2: the texture is the level 2 ancestor's image,
    // placed by its extent, while the entry keeps the tile's own key.
    EXPECT_EQ(color.getLocator()->getDataExtent(), key.createParentKey().createParentKey().getExtent());
    EXPECT_TRUE(color.getTexture());
    EXPECT_FALSE(model->findColorData(int(empty->getUID()), color));

    const TileModel::ElevationData& elevation = model->elevationData();
    ASSERT_TRUE(elevation.getHeightField());
    EXPECT_FALSE(elevation.isFallbackData());
    EXPECT_TRUE(model->hasNonFallbackData());
    float h = 0;
    // The point is given in the tile's unit coordinates. Every sample is 4 × 10 = 40, so bilinear
    // sampling gives 40 at any point.
    ASSERT_TRUE(elevation.sampleHeight(osg::Vec3d(0.5, 0.5, 0), model->getLocator(), h, INTERP_BILINEAR));
    EXPECT_FLOAT_EQ(h, 40.0f);

    // Its child links to it once the tile is live.
    live->add(new TileNode(key, model.get()));
    osg::ref_ptr<TileModel> child;
    factory->buildTileModel(key.createChildKey(2), frame, child, nullptr);
    ASSERT_TRUE(child.valid());
    osg::ref_ptr<TileModel> parent;
    // `parentModel()` is a weak link; `lock` succeeds only while the parent model is alive and
    // fills `parent`.
    ASSERT_TRUE(child->parentModel().lock(parent));
    EXPECT_EQ(parent.get(), model.get());
}

// The four children of a quad are the models buildTileModel makes of each, and where the data
// ends at the parent (no child has an image or heights of its own) nothing of an ancestor is
// read for them, unless the quad is forced.
TEST(TileModelFactory, QuadModelsAreEachChildsModelAndStopWhereTheDataEnds)
{
    // The children are at level 5. A layer whose deepest level is 5 therefore has data of its own
    // for them, and one whose deepest level is 4 has data only at the parent.
    const TileKey parent(4, 18, 5, geodetic());
    struct Case {
        const char* name;
        int imageLevels, heightLevels;  // the deepest level each layer has
        bool force;
        bool made;
    };
    const Case cases[] = {
        {"images and heights below the parent", 5, 5, false, true},
        {"only heights below the parent", 4, 5, false, true},
        {"only images below the parent", 5, 4, false, true},
        {"the data ends at the parent", 4, 4, false, false},
        {"the data ends at the parent, forced", 4, 4, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<Map> map = new Map;
        osg::ref_ptr<TestSource> images = new TestSource(c.imageLevels), heights = new TestSource(-1);
        heights->maxHeightLevel = c.heightLevels;
        osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions(), images.get());
        map->addImageLayer(layer.get());
        map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), heights.get()));
        MPTerrainEngineOptions options;
        // No registry is given; building models does not need one.
        osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(nullptr, options);
        MapFrame frame(map.get(), Map::TERRAIN_LAYERS);

        osg::ref_ptr<TileModel> quad[4];
        // `buildQuadModels` reports whether it made the four models, and fills `quad` only when it
        // did.
        ASSERT_EQ(factory->buildQuadModels(parent, frame, c.force, quad, nullptr), c.made);
        if (!c.made) {
            // There are four reads, one per child key. Had the factory fallen back to the parent,
            // the count would be higher.
            EXPECT_EQ(images->imageCalls.load(), 4);  // the children's own keys, nothing above
            EXPECT_EQ(heights->heightCalls.load(), 4);
            for (const auto& model : quad)
                EXPECT_FALSE(model.valid());
            continue;
        }
        for (unsigned q = 0; q < 4; ++q) {
            osg::ref_ptr<TileModel> single;
            // The cache is cleared so this single build reads heights again, rather than reusing
            // what the quad build may have cached.
            factory->getHeightFieldCache()->clear();
            factory->buildTileModel(parent.createChildKey(q), frame, single, nullptr);
            ASSERT_TRUE(quad[q].valid() && single.valid());
            EXPECT_EQ(quad[q]->getKey(), single->getKey());
            EXPECT_EQ(quad[q]->hasNonFallbackData(), single->hasNonFallbackData());
            TileModel::ColorData a, b;
            ASSERT_TRUE(quad[q]->findColorData(int(layer->getUID()), a));
            ASSERT_TRUE(single->findColorData(int(layer->getUID()), b));
            EXPECT_EQ(a.getOrder(), b.getOrder());
            EXPECT_EQ(a.isFallbackData(), b.isFallbackData());
            // Colour is fallback exactly when images stop at level 4, i.e. when it comes from the
            // parent.
            EXPECT_EQ(a.isFallbackData(), c.imageLevels < 5);
            EXPECT_EQ(a.getLocator()->getDataExtent(), b.getLocator()->getDataExtent());
            const TileModel::ElevationData &ea = quad[q]->elevationData(), &eb = single->elevationData();
            ASSERT_TRUE(ea.getHeightField() && eb.getHeightField());
            EXPECT_EQ(ea.isFallbackData(), eb.isFallbackData());
            EXPECT_EQ(ea.isFallbackData(), c.heightLevels < 5);
            // The centre sample is 10 × the level that supplied it: 50 for own data, 40 for the
            // parent's.
            EXPECT_EQ(ea.getHeightField()->getHeight(8, 8), eb.getHeightField()->getHeight(8, 8));
        }
    }
}

TEST(TileModelFactory, NoDataAndReferenceElevation)
{
    MPTerrainEngineOptions options;
    osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(nullptr, options);
    const TileKey key(3, 2, 1, geodetic());

    osg::ref_ptr<Map> emptyMap = new Map;
    osg::ref_ptr<TestSource> none = new TestSource(-1);
    // The only layer yields nothing at any level, so no model is expected.
    emptyMap->addImageLayer(new ImageLayer(ImageLayerOptions(), none.get()));
    MapFrame emptyFrame(emptyMap.get(), Map::TERRAIN_LAYERS);
    osg::ref_ptr<TileModel> model;
    factory->buildTileModel(key, emptyFrame, model, nullptr);
    EXPECT_FALSE(model.valid());

    // Imagery without elevation: a flat 15 x 15 reference field, marked fallback.
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<TestSource> source = new TestSource(10);
    map->addImageLayer(new ImageLayer(ImageLayerOptions(), source.get()));
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    // The same `model` reference is passed again and is expected to be filled this time.
    factory->buildTileModel(key, frame, model, nullptr);
    ASSERT_TRUE(model.valid());
    ASSERT_TRUE(model->elevationData().getHeightField());
    // The reference field is 15 columns wide, unlike the 17 the sources give.
    EXPECT_EQ(model->elevationData().getHeightField()->getNumColumns(), 15u);
    EXPECT_TRUE(model->elevationData().isFallbackData());
    // The non-fallback imagery is enough for this to hold even though the elevation is fallback.
    EXPECT_TRUE(model->hasNonFallbackData());
}

TEST(TileModelFactory, HeightFieldCacheStatistics)
{
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<TestSource> heights = new TestSource(-1);
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), heights.get()));
    // The cache is used here on its own, without a factory.
    osg::ref_ptr<HeightFieldCache> cache = new HeightFieldCache;
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    const TileKey key(5, 3, 3, geodetic());
    osg::ref_ptr<ProgressCallback> progress = new ProgressCallback;
    osg::ref_ptr<osg::HeightField> hf;
    bool fallback = true;
    // The first fetch misses and reads the source; the second, with the same frame and key, hits.
    // This gives 2 tries, 1 hit, and a rate of 1 / 2 = 0.5.
    ASSERT_TRUE(cache->fetchHeightField(frame, key, true, hf, &fallback, true, SAMPLE_FIRST_VALID, progress.get()));
    ASSERT_TRUE(cache->fetchHeightField(frame, key, true, hf, &fallback, true, SAMPLE_FIRST_VALID, progress.get()));
    EXPECT_EQ(progress->stats("hfcache_try_count"), 2.0);
    EXPECT_EQ(progress->stats("hfcache_hit_count"), 1.0);
    EXPECT_EQ(progress->stats("hfcache_hit_rate"), 0.5);
    EXPECT_FALSE(fallback);

    // A new map revision misses.
    map->addImageLayer(new ImageLayer(ImageLayerOptions(), new TestSource(1)));
    // Adding a layer changes the map's revision. A frame taken afterwards is expected to miss the
    // entry cached under the old revision.
    MapFrame later(map.get(), Map::TERRAIN_LAYERS);
    ASSERT_TRUE(cache->fetchHeightField(later, key, true, hf, nullptr, true, SAMPLE_FIRST_VALID, progress.get()));
    EXPECT_EQ(progress->stats("hfcache_hit_count"), 1.0);
    // After clearing, the same frame misses again, so the hit count stays at 1.
    cache->clear();
    ASSERT_TRUE(cache->fetchHeightField(later, key, true, hf, nullptr, true, SAMPLE_FIRST_VALID, progress.get()));
    EXPECT_EQ(progress->stats("hfcache_hit_count"), 1.0);
}

// A heightfield fetched for a request that was cancelled meanwhile may lack what the request
// did not wait for: it is neither handed out nor kept for later requests.
TEST(TileModelFactory, HeightFieldCacheKeepsNothingOfACancelledRequest)
{
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<TestSource> heights = new TestSource(-1);
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), heights.get()));
    osg::ref_ptr<HeightFieldCache> cache = new HeightFieldCache;
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    const TileKey key(5, 3, 3, geodetic());
    osg::ref_ptr<osg::HeightField> hf;

    heights->cancelWhileReading = true;
    osg::ref_ptr<ProgressCallback> cancelled = new ProgressCallback;
    // The cancelled read is expected to fail and leave `hf` empty, even though the source did
    // return a heightfield.
    EXPECT_FALSE(cache->fetchHeightField(frame, key, true, hf, nullptr, true, SAMPLE_FIRST_VALID, cancelled.get()));
    EXPECT_FALSE(hf.valid());

    heights->cancelWhileReading = false;
    // The call count is recorded so the next fetch can be shown to reach the source again.
    const int calls = heights->heightCalls;
    osg::ref_ptr<ProgressCallback> next = new ProgressCallback;
    EXPECT_TRUE(cache->fetchHeightField(frame, key, true, hf, nullptr, true, SAMPLE_FIRST_VALID, next.get()));
    // A fresh callback starts its statistics at zero, so zero hits means nothing of the cancelled
    // read was kept.
    EXPECT_EQ(next->stats("hfcache_hit_count"), 0.0);
    EXPECT_GT(heights->heightCalls, calls);
}

// Mercator imagery on a geodetic globe comes in its own profile with a mercator locator; the
// compiled layer coordinates then bend with latitude.
TEST(TileModelFactory, MercatorFastPath)
{
    osg::ref_ptr<Map> map = new Map;
    // The images come in the spherical-mercator profile, down to level 12, while the tile keys
    // below are geodetic.
    osg::ref_ptr<TestSource> source = new TestSource(12, 255, false, "spherical-mercator");
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions(), source.get());
    map->addImageLayer(layer.get());
    MPTerrainEngineOptions options;
    osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(nullptr, options);
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    const TileKey key(3, 9, 1, geodetic());
    osg::ref_ptr<TileModel> model;
    factory->buildTileModel(key, frame, model, nullptr);
    ASSERT_TRUE(model.valid());
    TileModel::ColorData color;
    ASSERT_TRUE(model->findColorData(int(layer->getUID()), color));
    // The locator's concrete type is checked by `dynamic_cast`; any other locator type fails the
    // assertion.
    ASSERT_TRUE(dynamic_cast<MercatorLocator*>(color.getLocator()));
    EXPECT_FALSE(color.isFallbackData());
    // The data extent stays in the projected mercator SRS rather than being turned into geodetic
    // degrees.
    EXPECT_TRUE(color.getLocator()->getDataExtent().getSRS()->isProjected());
}

// Premultiplying never touches the image the source (or a cache) hands out.
TEST(TileModelFactory, PremultipliesACopy)
{
    osg::ref_ptr<Map> map = new Map;
    // With sharing on and alpha 128, all three builds get the one image, and premultiplying it in
    // place would change its first byte.
    osg::ref_ptr<TestSource> source = new TestSource(10, 128, /*shareImage*/ true);
    map->addImageLayer(new ImageLayer(ImageLayerOptions(), source.get()));
    MPTerrainEngineOptions options;
    // This option turns premultiplication on for every image the factory builds.
    options.premultipliedAlpha() = true;
    osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(nullptr, options);
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    for (unsigned x = 0; x < 3; ++x) {
        osg::ref_ptr<TileModel> model;
        factory->buildTileModel(TileKey(2, x, 1, geodetic()), frame, model, nullptr);
        ASSERT_TRUE(model.valid());
    }
    ASSERT_TRUE(source->shared.valid());
    // The first byte is still 200, not about 100, so the factory premultiplied copies and left the
    // shared image alone.
    EXPECT_EQ(source->shared->data()[0], 200);
}

// Builder threads share the factory, its cache and the live registry, as the pager's threads do.
TEST(TileModelFactory, ThreadedBuilders)
{
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<TestSource> images = new TestSource(3), heights = new TestSource(-1);
    map->addImageLayer(new ImageLayer(ImageLayerOptions(), images.get()));
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), heights.get()));
    MPTerrainEngineOptions options;
    // This option is set so edge normalization also runs concurrently in the threads.
    options.normalizeEdges() = true;
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live");
    osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(live.get(), options);

    std::atomic<int> built{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            MapFrame frame(map.get(), Map::TERRAIN_LAYERS);  // one frame per thread
            for (unsigned i = 0; i < 24; ++i) {
                // x = (3i + t) mod 32 and y = i mod 16; for example t = 1, i = 5 gives 4/16/5.
                // Across the 4 × 24 builds no two keys coincide, since i and i + 16 share y but
                // their x values differ by 16.
                const TileKey key(4, (i * 3 + unsigned(t)) % 32, i % 16, geodetic());
                osg::ref_ptr<TileModel> model;
                factory->buildTileModel(key, frame, model, nullptr);
                // Skipped builds are not counted. Images exist only down to level 3, but heights
                // exist everywhere, so every build is expected to make a model.
                if (!model.valid())
                    continue;
                ++built;
                // Every thread adds to the shared live registry that the factory consults during
                // builds.
                live->add(new TileNode(key, model.get()));
                if (i % 4 == 0)
                    factory->getHeightFieldCache()->clear();
            }
        });
    for (auto& th : threads)
        th.join();
    // All 4 × 24 = 96 builds are expected to have produced a model.
    EXPECT_EQ(built.load(), 4 * 24);
}

/*
 * Tests for osgEarth's terrain layers, built mostly on ProceduralTileSource, a test source whose
 * pixels and heights are computed from each location so results can be checked against the
 * coordinates they came from. Helpers make layer options from a name plus one key=value setting,
 * and procedural imagery and elevation sources with a profile and a deepest data level. Another
 * helper gives a colour whose red value encodes the 10-degree latitude band. The tests cover image
 * creation and ancestor fallback, mercator-to-geodetic reprojection, heightfield creation and
 * copying, and ElevationLayerVector composition under each sample policy. They also cover MapFrame
 * snapshots and interpolation, the order of Map change callbacks, layer settings, unknown drivers
 * and progress cancellation.
 */
#include "support/EarthLog.h"
#include "support/ProceduralTileSource.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/Progress>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace osgEarth;

namespace {

const Profile* geodetic() { return Profile::create("global-geodetic"); }
const Profile* mercator() { return Profile::create("spherical-mercator"); }

ImageLayerOptions imageOptions(const std::string& name, const std::string& extra = std::string())
{
    Config conf("image");
    conf.set("name", name);
    if (!extra.empty()) {
        // extra is split at its first '=', so "max_level=5" sets max_level to 5 on the layer
        // element.
        const size_t eq = extra.find('=');
        conf.set(extra.substr(0, eq), extra.substr(eq + 1));
    }
    return ImageLayerOptions(ConfigOptions(conf));
}

ProceduralTileSource* imagery(const std::string& profile, ProceduralTileSource::ColorFunction color,
                              unsigned maxLevel = 30)
{
    ProceduralTileSource::Settings s;
    s.profile = profile;
    s.color = color;
    // maxLevel is the source's deepest data level. The fallback tests rely on keys deeper than it
    // getting no tile straight from the source.
    s.maxDataLevel = maxLevel;
    return new ProceduralTileSource(s);
}

ProceduralTileSource* heights(ProceduralTileSource::HeightFunction height, unsigned posts = 17,
                              unsigned maxLevel = 30, const std::string& profile = "global-geodetic")
{
    ProceduralTileSource::Settings s;
    s.profile = profile;
    s.height = height;
    // posts is the heightfield's size along each side.
    s.posts = posts;
    s.maxDataLevel = maxLevel;
    return new ProceduralTileSource(s);
}

// Red encodes the latitude band of 10 degrees (0 at the south pole), so a pixel tells where
// its data came from.
osg::Vec4ub latitudeBand(double x, double y, const SpatialReference* srs)
{
    osg::Vec3d g(x, y, 0);
    // The point is transformed into the geographic SRS in place, so g.y() is latitude. Latitude 45
    // gives (45 + 90) / 10 = 13.5, truncated to red 13.
    srs->transform(g, srs->getGeographicSRS(), g);
    return osg::Vec4ub(static_cast<unsigned char>((g.y() + 90.0) / 10.0), 0, 0, 255);
}

osg::Vec4ub pixel(const osg::Image* image, int s, int t)
{
    // Reads four bytes at column s, row t, so it expects an RGBA unsigned-byte image.
    const unsigned char* p = image->data(s, t);
    return osg::Vec4ub(p[0], p[1], p[2], p[3]);
}

TEST(ImageLayer, ImagesForKeysInTheLayersProfile)
{
    osg::ref_ptr<ProceduralTileSource> source =
        imagery("global-geodetic", ProceduralTileSource::solidColor(osg::Vec4ub(10, 20, 30, 255)), 3);
    // The layer allows keys down to level 5, but its source has data only to level 3.
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(imageOptions("sat", "max_level=5"), source.get());

    struct Case {
        TileKey key;
        bool forceFallback;
        bool valid;
    };
    const Case cases[] = {
        {TileKey(2, 3, 1, geodetic()), false, true},
        {TileKey(3, 0, 0, geodetic()), false, true},
        {TileKey(4, 0, 0, geodetic()), false, false},  // the source has nothing below level 3
        {TileKey(4, 0, 0, geodetic()), true, true},    // its level-3 ancestor, cut down
        {TileKey(6, 0, 0, geodetic()), false, false},  // beyond the layer's max_level
        {TileKey(), false, false},
    };
    for (const Case& c : cases) {
        // With forceFallback a key below the source's data gets its level-3 ancestor's image,
        // which must still carry the requested key's extent.
        const GeoImage image = layer->createImage(c.key, nullptr, c.forceFallback);
        SCOPED_TRACE(c.key.str() + (c.forceFallback ? " fallback" : ""));
        EXPECT_EQ(image.valid(), c.valid);
        if (!image.valid()) continue;
        EXPECT_EQ(image.getExtent(), c.key.getExtent());
        EXPECT_EQ(pixel(image.getImage(), 3, 3), osg::Vec4ub(10, 20, 30, 255));
    }
    // Six createImage calls must initialise the source once.
    EXPECT_EQ(source->initializeCalls(), 1);

    // A disabled layer yields no image for a key it served above.
    layer->setEnabled(false);
    EXPECT_FALSE(layer->createImage(TileKey(2, 3, 1, geodetic())).valid());
}

TEST(ImageLayer, FallbackCropsTheAncestorsPart)
{
    const SpatialReference* srs = geodetic()->getSRS();
    // The source has data only at level 0, so every deeper key falls back to a level-0 tile.
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(
        imageOptions("bands"), imagery("global-geodetic", [srs](double x, double y) { return latitudeBand(x, y, srs); }, 0));
    // Level 2 row 0 spans latitudes 45..90: bands 13 to 17 out of the level-0 tile's 0..17.
    const GeoImage image = layer->createImage(TileKey(2, 0, 0, geodetic()), nullptr, true);
    ASSERT_TRUE(image.valid());
    const osg::Image* img = image.getImage();
    // Row 0 is the southern edge and the last row the northern, so bands rise with t and stay
    // within 13..17.
    EXPECT_GE(pixel(img, 0, 0).r(), 13);
    EXPECT_LE(pixel(img, 0, img->t() - 1).r(), 17);
    EXPECT_GT(pixel(img, 0, img->t() - 1).r(), pixel(img, 0, 0).r());
}

TEST(ImageLayer, MercatorImageryForGeodeticKeys)
{
    const SpatialReference* srs = mercator()->getSRS();
    osg::ref_ptr<ProceduralTileSource> source =
        imagery("spherical-mercator", [srs](double x, double y) { return latitudeBand(x, y, srs); }, 4);
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(imageOptions("merc"), source.get());
    ASSERT_EQ(layer->getProfile(), mercator());

    // Geodetic level 2 (x 4, y 1) is lon 0..45, lat 0..45: mercator level 3 tiles x 4, rows 2 and 3.
    const TileKey key(2, 4, 1, geodetic());
    bool fallback = true;
    // fallback starts true so that EXPECT_FALSE below proves the call cleared it.
    const GeoImage native = layer->createImageInNativeProfile(key, nullptr, false, fallback);
    ASSERT_TRUE(native.valid());
    EXPECT_FALSE(fallback);
    EXPECT_EQ(native.getSRS(), srs);
    EXPECT_EQ(native.getImage()->s(), 16);
    EXPECT_EQ(native.getImage()->t(), 32);  // two tiles, one above the other
    // The mosaic must fully cover the key's extent as transformed into mercator.
    const GeoExtent wanted = key.getExtent().transform(srs);
    EXPECT_LE(native.getExtent().yMin(), wanted.yMin() + 1e-6);
    EXPECT_GE(native.getExtent().yMax(), wanted.yMax() - 1e-6);
    // South row of the mosaic is the equator's band, the north row that of about 66 degrees
    // (the north edge of mercator row 2 of 8).
    EXPECT_EQ(pixel(native.getImage(), 0, 0).r(), 9);
    EXPECT_EQ(pixel(native.getImage(), 0, 31).r(), 15);

    // Deeper than the source has tiles: the coarser mercator tile, marked fallback.
    const GeoImage coarse = layer->createImageInNativeProfile(TileKey(6, 64, 20, geodetic()), nullptr, false, fallback);
    ASSERT_TRUE(coarse.valid());
    EXPECT_TRUE(fallback);

    // Reprojected into the geodetic key: every pixel's band matches its own latitude.
    const GeoImage reprojected = layer->createImage(key);
    ASSERT_TRUE(reprojected.valid());
    EXPECT_EQ(reprojected.getExtent(), key.getExtent());
    const osg::Image* img = reprojected.getImage();
    for (int t = 0; t < img->t(); t += 5) {
        // The latitude at row t's centre. A row at latitude 22.5 expects band (22.5 + 90) / 10 =
        // 11.25, within 1.
        const double lat = 45.0 * (t + 0.5) / img->t();
        const int band = pixel(img, 2, t).r();
        EXPECT_NEAR(band, (lat + 90.0) / 10.0, 1.0) << "row " << t;
    }
}

TEST(ElevationLayer, HeightfieldsAndRefusedOnes)
{
    struct Case {
        unsigned posts;
        bool valid;
    };
    const Case cases[] = {{17, true}, {2, true}, {1, false}, {0, false}};
    for (const Case& c : cases) {
        osg::ref_ptr<ElevationLayer> layer =
            new ElevationLayer(ElevationLayerOptions("dem"), heights(ProceduralTileSource::flatHeight(50), c.posts));
        const TileKey key(1, 1, 0, geodetic());
        const GeoHeightField hf = layer->createHeightField(key);
        EXPECT_EQ(hf.valid(), c.valid) << c.posts << " posts";
        if (!hf.valid()) continue;
        EXPECT_EQ(hf.getHeightField()->getNumColumns(), c.posts);
        // Key (1, 1, 0) spans lon -90..0. With 17 posts the spacing is 90 / 16 = 5.625 degrees,
        // and 2 posts give one 90-degree interval.
        EXPECT_FLOAT_EQ(hf.getHeightField()->getOrigin().x(), -90.0f);
        EXPECT_FLOAT_EQ(hf.getHeightField()->getXInterval(), float(90.0 / (c.posts - 1)));
    }
}

// Hands out one heightfield it keeps for every key, or a new one each time.
class KeepingHeightSource : public TileSource
{
public:
    // keep chooses between returning the same kept grid every time and making a new one per call.
    explicit KeepingHeightSource(bool keep) : TileSource(TileSourceOptions()), _keep(keep)
    {
        setProfile(geodetic());
    }
    Status initialize(const osgDB::Options*) override { return Status(); }
    osg::Image* createImage(const TileKey&, ProgressCallback*) override { return nullptr; }
    osg::HeightField* createHeightField(const TileKey&, ProgressCallback*) override
    {
        // After the first call with _keep, kept is returned again. Without _keep, a fresh 5x5 grid
        // is made each time, and made observes the last one returned without owning it.
        osg::ref_ptr<osg::HeightField> hf = _keep ? kept.get() : nullptr;
        if (!hf.valid()) {
            hf = new osg::HeightField;
            hf->allocate(5, 5);
            if (_keep)
                kept = hf;
        }
        made = hf.get();
        // release gives up the local reference without deleting. A new grid is then owned by the
        // caller alone, while a kept grid is still held by kept as well.
        return hf.release();
    }
    osg::ref_ptr<osg::HeightField> kept;
    osg::observer_ptr<osg::HeightField> made;

private:
    bool _keep;
};

// A heightfield that its source keeps is placed on the key's extent in a copy, never in place;
// one made for the call alone is placed as it is, without a copy.
TEST(ElevationLayer, KeptHeightfieldsArePlacedOnACopy)
{
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept by the source" : "made for the call");
        osg::ref_ptr<KeepingHeightSource> source = new KeepingHeightSource(keep);
        osg::ref_ptr<ElevationLayer> layer = new ElevationLayer(ElevationLayerOptions("dem"), source.get());
        for (const TileKey& key : {TileKey(1, 1, 0, geodetic()), TileKey(2, 3, 1, geodetic())}) {
            const GeoHeightField hf = layer->createHeightField(key);
            ASSERT_TRUE(hf.valid());
            // 5 posts span the key's width in 4 intervals.
            EXPECT_FLOAT_EQ(hf.getHeightField()->getOrigin().x(), float(key.getExtent().xMin()));
            EXPECT_FLOAT_EQ(hf.getHeightField()->getXInterval(), float(key.getExtent().width() / 4));
            if (keep) {
                EXPECT_NE(hf.getHeightField(), source->kept.get());
                // The kept grid still has origin 0 and interval 1, so the layer's placement went
                // onto a copy.
                EXPECT_FLOAT_EQ(source->kept->getOrigin().x(), 0.0f);
                EXPECT_FLOAT_EQ(source->kept->getXInterval(), 1.0f);
            } else {
                // A grid made for the call is the very object the layer returns.
                EXPECT_EQ(hf.getHeightField(), source->made.get());
            }
        }
    }
}

TEST(ElevationLayerVector, CompositionWithFallbackAndPolicies)
{
    osg::ref_ptr<ElevationLayer> base =
        new ElevationLayer(ElevationLayerOptions("base"), heights(ProceduralTileSource::flatHeight(100), 5));
    osg::ref_ptr<ElevationLayer> detail = new ElevationLayer(
        ElevationLayerOptions("detail"), heights(ProceduralTileSource::slopedHeight(0, 10), 9, 2));
    osg::ref_ptr<ElevationLayer> broken =
        new ElevationLayer(ElevationLayerOptions("broken"), heights(ProceduralTileSource::flatHeight(-5), 1));

    const TileKey deep(4, 20, 5, geodetic());  // lon 45..56.25: the detail layer only has level 2
    const GeoExtent e = deep.getExtent();

    struct Case {
        std::vector<ElevationLayer*> layers;
        ElevationSamplePolicy policy;
        bool ok;
        bool fallback;
        unsigned posts;
        std::function<float(double lon)> expected;
    };
    // With base in the stack the result has 5 posts; detail alone gives 9 and sets fallback.
    const Case cases[] = {
        {{base.get()}, SAMPLE_FIRST_VALID, true, false, 5, [](double) { return 100.0f; }},
        // The top layer wins where it has data, here its level-2 ancestor sampled (fallback).
        {{base.get(), detail.get()}, SAMPLE_FIRST_VALID, true, false, 5, [](double lon) { return float(10 * lon); }},
        {{detail.get()}, SAMPLE_FIRST_VALID, true, true, 9, [](double lon) { return float(10 * lon); }},
        {{base.get(), detail.get()}, SAMPLE_LOWEST, true, false, 5, [](double) { return 100.0f; }},
        {{base.get(), detail.get()}, SAMPLE_HIGHEST, true, false, 5, [](double lon) { return float(10 * lon); }},
        {{base.get(), detail.get()}, SAMPLE_AVERAGE, true, false, 5,
         [](double lon) { return float((10 * lon + 100) / 2); }},
        // A one-post heightfield is no data: the layer below shows.
        {{base.get(), broken.get()}, SAMPLE_FIRST_VALID, true, false, 5, [](double) { return 100.0f; }},
        {{broken.get()}, SAMPLE_FIRST_VALID, false, false, 0, nullptr},
        {{}, SAMPLE_FIRST_VALID, false, false, 0, nullptr},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << i++);
        ElevationLayerVector layers;
        for (ElevationLayer* l : c.layers) layers.push_back(l);
        osg::ref_ptr<osg::HeightField> hf;
        // fallback starts as the opposite of the expectation, so the check cannot pass by leaving
        // it untouched.
        bool fallback = !c.fallback;
        ASSERT_EQ(layers.createHeightField(deep, true, true, c.policy, hf, &fallback), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(hf.valid());
            continue;
        }
        EXPECT_EQ(fallback, c.fallback);
        ASSERT_EQ(hf->getNumColumns(), c.posts);
        ASSERT_EQ(hf->getNumRows(), c.posts);
        for (unsigned col = 0; col < c.posts; ++col) {
            // Longitude of column col. For col 2 of 5 it is 45 + 11.25 * 2 / 4 = 50.625, so detail
            // expects 506.25 and the average (506.25 + 100) / 2 = 303.125.
            const double lon = e.xMin() + e.width() * col / (c.posts - 1);
            EXPECT_NEAR(hf->getHeight(col, 1), c.expected(lon), 1e-2) << "column " << col;
        }
    }

    // Hidden and disabled layers give nothing.
    ElevationLayerVector both;
    both.push_back(base);
    both.push_back(detail);
    // With detail hidden, only base's 100 remains.
    detail->setVisible(false);
    osg::ref_ptr<osg::HeightField> hf;
    ASSERT_TRUE(both.createHeightField(deep, true, true, SAMPLE_FIRST_VALID, hf, nullptr));
    EXPECT_FLOAT_EQ(hf->getHeight(2, 2), 100.0f);
    // With base disabled as well, no layer is left to give data.
    base->setEnabled(false);
    EXPECT_FALSE(both.createHeightField(deep, true, true, SAMPLE_FIRST_VALID, hf, nullptr));
}

TEST(ElevationLayerVector, PostsNoLayerCoversSitAtZero)
{
    // Heights only east of longitude 0: the western posts of a tile across it have no data.
    ProceduralTileSource::HeightFunction eastOnly = [](double x, double) { return x >= 0 ? 40.0f : NO_DATA_VALUE; };
    ElevationLayerVector layers;
    layers.push_back(new ElevationLayer(ElevationLayerOptions("east"), heights(eastOnly, 5)));
    const TileKey key(1, 1, 0, geodetic());  // lon -90..0
    osg::ref_ptr<osg::HeightField> hf;
    ASSERT_TRUE(layers.createHeightField(key, true, true, SAMPLE_FIRST_VALID, hf, nullptr));
    // The western edge at lon -90 has no data from the only layer, so it reads 0. The eastern post
    // at lon 0 meets x >= 0 and gets 40.
    EXPECT_EQ(hf->getHeight(0, 0), 0.0f);
    EXPECT_EQ(hf->getHeight(4, 0), 40.0f);
}

TEST(ElevationLayer, MercatorHeightsForGeodeticKeys)
{
    osg::ref_ptr<ElevationLayer> layer = new ElevationLayer(
        ElevationLayerOptions("merc"),
        heights(ProceduralTileSource::slopedHeight(0, 0.001f), 17, 30, "spherical-mercator"));
    const TileKey key(3, 9, 2, geodetic());
    const GeoHeightField hf = layer->createHeightField(key);
    ASSERT_TRUE(hf.valid());
    const GeoExtent e = key.getExtent();
    EXPECT_EQ(hf.getExtent(), e);
    // Height is 0.001 per mercator metre eastwards: at lon L, 0.001 * R * L in radians.
    for (unsigned c = 0; c < 17; c += 4) {
        // Columns 0, 4, ..., 16 of a tile spanning lon 22.5..45. Column 8 is lon 33.75, so it
        // expects about 0.001 * 6378137 * 0.589 ≈ 3757.
        const double lon = e.xMin() + e.width() * c / 16;
        EXPECT_NEAR(hf.getHeightField()->getHeight(c, 8), 0.001 * osg::WGS_84_RADIUS_EQUATOR * osg::DegreesToRadians(lon),
                    1.0);
    }
}

TEST(MapFrame, HeightfieldsAndAFrameOverNoMap)
{
    osg::ref_ptr<Map> map = new Map();
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions("dem"), heights(ProceduralTileSource::flatHeight(7))));
    MapFrame frame(map.get(), Map::ELEVATION_LAYERS | Map::IMAGE_LAYERS, "test");
    EXPECT_EQ(frame.getName(), "test");
    EXPECT_EQ(frame.getProfile(), geodetic());
    osg::ref_ptr<osg::HeightField> hf;
    bool fallback = true;
    // fallback starts true so the frame must clear it for a layer with data at level 2.
    ASSERT_TRUE(frame.getHeightField(TileKey(2, 1, 1, geodetic()), true, hf, &fallback));
    EXPECT_FALSE(fallback);
    EXPECT_FLOAT_EQ(hf->getHeight(0, 0), 7.0f);
    EXPECT_FALSE(frame.isCached(TileKey(2, 1, 1, geodetic())));

    // A copy takes a new name but keeps the frame's elevation layers.
    MapFrame copy(frame, "copy");
    EXPECT_EQ(copy.getName(), "copy");
    EXPECT_EQ(copy.elevationLayers().size(), 1u);

    // A default frame has no map: it is invalid, has no profile and cannot sync, and
    // getHeightField fails without setting hf, yet isCached reports true.
    MapFrame none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getProfile(), nullptr);
    EXPECT_FALSE(none.sync());
    osg::ref_ptr<osg::HeightField> untouched;
    EXPECT_FALSE(none.getHeightField(TileKey(2, 1, 1, geodetic()), true, untouched));
    EXPECT_FALSE(untouched.valid());
    EXPECT_TRUE(none.isCached(TileKey(2, 1, 1, geodetic())));
}

TEST(MapFrame, TheMapsInterpolationSamplesAncestorData)
{
    struct Case {
        const char* interpolation;  // "" for unset
        ElevationInterpolation expected;
    };
    // An unset or unknown string leaves the map at bilinear.
    const Case cases[] = {{"", INTERP_BILINEAR}, {"nearest", INTERP_NEAREST}, {"triangulate", INTERP_TRIANGULATE},
                          {"average", INTERP_AVERAGE}, {"bogus", INTERP_BILINEAR}};
    for (const Case& c : cases) {
        Config conf;
        if (*c.interpolation) conf.set("elevation_interpolation", c.interpolation);
        osg::ref_ptr<Map> map = new Map(MapOptions(ConfigOptions(conf)));
        EXPECT_EQ(map->getElevationInterpolation(), c.expected) << c.interpolation;
        EXPECT_EQ(map->getMapInfo().getElevationInterpolation(), c.expected);
        // Two posts per level-0 tile: 0 at lon -180, 180 at lon 0 (one degree per metre).
        map->addElevationLayer(new ElevationLayer(
            ElevationLayerOptions("coarse"), heights(ProceduralTileSource::slopedHeight(180, 1), 2, 0)));
        MapFrame frame(map.get());
        osg::ref_ptr<osg::HeightField> hf;
        bool fallback = false;
        const TileKey key(2, 1, 1, geodetic());  // lon -135..-90 inside the western level-0 tile
        ASSERT_TRUE(frame.getHeightField(key, true, hf, &fallback));
        EXPECT_TRUE(fallback);
        const float west = hf->getHeight(0, 0);  // lon -135: 45 by bilinear, 0 by nearest
        // Lon -135 is a quarter of the way from -180 to 0, so bilinear gives 0.25 * 180 = 45,
        // while nearest takes the post at -180, 0.
        EXPECT_FLOAT_EQ(west, c.expected == INTERP_NEAREST ? 0.0f : 45.0f) << c.interpolation;
    }
}

// Records every change a map tells.
class Recorder : public MapCallback
{
public:
    void onMapModelChanged(const MapModelChange& change) override
    {
        // Records action, indices and revision for each change before passing it on to the base
        // class.
        actions.push_back(change.getAction());
        first.push_back(change.getFirstIndex());
        second.push_back(change.getSecondIndex());
        revisions.push_back(change.getModelRevision());
        MapCallback::onMapModelChanged(change);
    }
    // Keeps only the most recently toggled layer.
    void onElevationLayerToggled(ElevationLayer* layer) override { toggled = layer; }
    std::vector<int> actions, first, second, revisions;
    ElevationLayer* toggled = nullptr;
};

TEST(Map, CallbacksSeeEveryChangeInOrder)
{
    osg::ref_ptr<Map> map = new Map();
    osg::ref_ptr<Recorder> rec = new Recorder;
    EXPECT_EQ(map->addMapCallback(rec.get()), rec.get());
    osg::ref_ptr<ImageLayer> a = new ImageLayer(imageOptions("a"));
    osg::ref_ptr<ImageLayer> b = new ImageLayer(imageOptions("b"));
    osg::ref_ptr<ElevationLayer> e = new ElevationLayer(ElevationLayerOptions("e"));
    osg::ref_ptr<ElevationLayer> f = new ElevationLayer(ElevationLayerOptions("f"));
    EXPECT_NE(a->getUID(), b->getUID());

    MapFrame frame(map.get(), Map::IMAGE_LAYERS);
    map->beginUpdate();
    map->addImageLayer(a.get());
    map->addImageLayer(b.get());
    map->addImageLayer(a.get());  // already there: ignored
    map->endUpdate();
    map->moveImageLayer(b.get(), 0);
    map->moveImageLayer(b.get(), 0);  // stays: no change
    map->removeImageLayer(a.get());
    map->addElevationLayer(e.get());
    map->addElevationLayer(f.get());
    map->moveElevationLayer(e.get(), 9);  // clamped to the end
    e->setVisible(false);
    e->setVisible(false);  // unchanged: no toggle
    map->removeElevationLayer(f.get());
    f->setVisible(false);  // no longer in the map: no toggle

    // One entry per notified change, eleven in all. The duplicate add, the second move to 0, the
    // repeated setVisible and f's toggle after removal add none.
    const std::vector<int> actions = {0, 2, 2, 1, 4, 3, 5, 5, 7, 8, 6};
    EXPECT_EQ(rec->actions, actions);
    // For a move, first is the old index and second the new: b goes from 1 to 0, and e from 0 to
    // 1, since 9 is clamped to the last index.
    EXPECT_EQ(rec->first, (std::vector<int>{-1, 0, 1, -1, 1, 1, 0, 1, 0, -1, 0}));
    EXPECT_EQ(rec->second[4], 0);
    EXPECT_EQ(rec->second[8], 1);
    EXPECT_EQ(rec->toggled, e.get());
    // Revisions must never go down from one change to the next.
    for (size_t i = 1; i < rec->revisions.size(); ++i) EXPECT_GE(rec->revisions[i], rec->revisions[i - 1]);

    // The frame is only brought up to date by sync, after which only b remains among image layers.
    EXPECT_TRUE(frame.sync());
    ASSERT_EQ(frame.imageLayers().size(), 1u);
    EXPECT_EQ(frame.imageLayers()[0], b);
    EXPECT_EQ(frame.getImageLayerByUID(b->getUID()), b.get());
    EXPECT_EQ(frame.getImageLayerByUID(a->getUID()), nullptr);

    // Once the callback is removed, later changes must not reach it.
    map->removeMapCallback(rec.get());
    map->addImageLayer(a.get());
    EXPECT_EQ(rec->actions.size(), actions.size());
}

TEST(TerrainLayer, SettingsFromTheLayerElement)
{
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(imageOptions("x", "opacity=0.5"));
    EXPECT_FLOAT_EQ(layer->getOpacity(), 0.5f);
    // An opacity below 1 reports alpha. setOpacity(3) clamps to 1, which no longer does.
    EXPECT_TRUE(layer->hasAlpha());
    layer->setOpacity(3.0f);
    EXPECT_FLOAT_EQ(layer->getOpacity(), 1.0f);
    EXPECT_FALSE(layer->hasAlpha());
    EXPECT_FALSE(layer->isShared());
    EXPECT_FALSE(layer->shareImageUnit().isSet());

    osg::ref_ptr<ImageLayer> shared = new ImageLayer(imageOptions("s", "shared=true"));
    EXPECT_TRUE(shared->isShared());
    osg::ref_ptr<ImageLayer> hidden = new ImageLayer(imageOptions("h", "visible=false"));
    EXPECT_FALSE(hidden->getVisible());
    osg::ref_ptr<ImageLayer> nearest = new ImageLayer(imageOptions("n", "mag_filter=NEAREST"));
    EXPECT_EQ(nearest->getMagFilter(), osg::Texture::NEAREST);
    // Only the mag filter was set, so the min filter keeps LINEAR_MIPMAP_LINEAR.
    EXPECT_EQ(nearest->getMinFilter(), osg::Texture::LINEAR_MIPMAP_LINEAR);
}

TEST(TerrainLayer, UnknownDriverGivesNoSourceAndSaysSoOnce)
{
    // Captures log output for the check at the end.
    skyvue::test::ScopedEarthLog log;
    Config conf("image");
    conf.set("name", "nowhere");
    conf.set("driver", "no_such_driver");
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions(ConfigOptions(conf)));
    EXPECT_EQ(layer->getTileSource(), nullptr);
    // Asking twice must still log the missing driver once.
    EXPECT_EQ(layer->getTileSource(), nullptr);
    EXPECT_EQ(layer->getProfile(), nullptr);
    EXPECT_FALSE(layer->createImage(TileKey(0, 0, 0, geodetic())).valid());
    EXPECT_EQ(log->matching("No tile source for driver \"no_such_driver\"").size(), 1u);
}

TEST(ProgressCallback, CancellationAndStatistics)
{
    osg::ref_ptr<ProgressCallback> progress = new ProgressCallback;
    // reportProgress returns false until cancel, then true.
    EXPECT_FALSE(progress->reportProgress(1, 2));
    progress->stats("b") += 2;
    progress->stats("a") = 1;
    // Stats come out in key order, so "a" is first although "b" was added earlier.
    EXPECT_EQ(progress->getStats().begin()->first, "a");
    progress->cancel();
    EXPECT_TRUE(progress->isCanceled());
    EXPECT_TRUE(progress->reportProgress(1, 2));

    osg::ref_ptr<ImageLayer> layer = new ImageLayer(
        imageOptions("c"), imagery("global-geodetic", ProceduralTileSource::solidColor(osg::Vec4ub(1, 2, 3, 4))));
    // An already canceled progress makes createImage give no image.
    EXPECT_FALSE(layer->createImage(TileKey(1, 0, 0, geodetic()), progress.get()).valid());
}

}  // namespace

#pragma once

// Tiles for the terrain tests: locators over a geodetic or a spherical-mercator tile, and
// heightfields with known heights.

#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/HeightFieldUtils>
#include <osgEarth/Locators>
#include <osgEarth/MapInfo>
#include <osgEarth/TileKey>

#include <osg/CoordinateSystemNode>
#include <osg/Shape>
#include <osgTerrain/Locator>

#include <cmath>
#include <cstdint>
#include <string>

namespace terraintest {

using namespace osgEarth::Drivers::MPTerrainEngine;

constexpr double kMercatorRadius = 6378137.0;

inline osg::EllipsoidModel& wgs84()
{
    static osg::ref_ptr<osg::EllipsoidModel> e = new osg::EllipsoidModel;
    return *e;
}

// A geocentric tile: its locator, and its corners in degrees worked out here independently.
struct TestTile {
    osg::ref_ptr<osgEarth::GeoLocator> locator;
    bool mercator = false;
    double x0, y0, x1, y1;  // the extent, degrees or mercator metres

    osgEarth::GeoLocator* tileLocator() const { return locator.get(); }
    osgEarth::GeoLocator* geoLocator() const { return locator->getGeographicFromGeocentric(); }
    // Longitude and latitude (degrees) of a unit point.
    void unitToLonLat(double u, double v, double& lon, double& lat) const
    {
        const double x = x0 + u * (x1 - x0), y = y0 + v * (y1 - y0);
        if (!mercator) {
            lon = x, lat = y;
            return;
        }
        lon = osg::RadiansToDegrees(x / kMercatorRadius);
        lat = osg::RadiansToDegrees(std::atan(std::sinh(y / kMercatorRadius)));
    }
};

inline TestTile tileOf(const osgEarth::TileKey& key)
{
    const osgEarth::GeoExtent e = key.getExtent();
    TestTile t;
    t.locator = osgEarth::GeoLocator::createForKey(key, osgEarth::MapInfo());
    t.mercator = key.getProfile()->getProfileType() == osgEarth::Profile::TYPE_MERCATOR;
    t.x0 = e.xMin(), t.y0 = e.yMin(), t.x1 = e.xMax(), t.y1 = e.yMax();
    return t;
}

// A geodetic tile over any extent in degrees.
inline TestTile geodeticExtent(double lon0, double lat0, double lon1, double lat1)
{
    TestTile t;
    t.locator = new osgEarth::GeoLocator(
        osgEarth::GeoExtent(osgEarth::SpatialReference::create("wgs84"), lon0, lat0, lon1, lat1),
        osgTerrain::Locator::GEOCENTRIC);
    t.x0 = lon0, t.y0 = lat0, t.x1 = lon1, t.y1 = lat1;
    return t;
}

// Level 5 tiles of the two profiles.
inline TestTile geodeticTile() { return tileOf(osgEarth::TileKey(5, 33, 8, osgEarth::Profile::create("global-geodetic"))); }
inline TestTile mercatorTile()
{
    return tileOf(osgEarth::TileKey(5, 17, 11, osgEarth::Profile::create("spherical-mercator")));
}

enum class Relief { Flat, Sloped, Noisy, Bowl };

inline float reliefHeight(Relief relief, double u, double v, int c, int r)
{
    switch (relief) {
    case Relief::Flat: return 100.0f;
    case Relief::Sloped: return float(50.0 + 500.0 * u + 200.0 * v);
    case Relief::Bowl: return float(2000.0 * ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)));
    default: {
        uint32_t s = uint32_t(c) * 73856093u ^ uint32_t(r) * 19349663u;
        s ^= s >> 13, s *= 0x5bd1e995u, s ^= s >> 15;
        return float(int(s % 600u) - 300);
    }
    }
}

// Posts x posts heights over unit space [u0, u0 + 1] x [v0, v0 + 1] of the relief (offsets let a
// neighbour continue the same surface).
inline osg::HeightField* makeHeightField(Relief relief, int posts, double u0 = 0.0, double v0 = 0.0)
{
    auto* hf = new osg::HeightField;
    hf->allocate(unsigned(posts), unsigned(posts));
    for (int r = 0; r < posts; ++r)
        for (int c = 0; c < posts; ++c)
            hf->setHeight(unsigned(c), unsigned(r),
                          reliefHeight(relief, u0 + double(c) / (posts - 1), v0 + double(r) / (posts - 1), c, r));
    return hf;
}

// A compile record for one tile with one layer in the tile's own unit space.
inline void prepare(CompileData& cd, const TestTile& tile, osg::HeightField* hf, bool skirt)
{
    cd.tileLocator = tile.tileLocator();
    cd.geoLocator = tile.geoLocator();
    cd.heightField = hf;
    if (hf) {
        osg::ref_ptr<osg::HeightField> field = hf;
        cd.sampleHeight = [field](const osg::Vec3d& p, const osgTerrain::Locator*, float& h,
                                  osgEarth::ElevationInterpolation interp) {
            h = osgEarth::HeightFieldUtils::getHeightAtNormalizedLocation(field.get(), p.x(), p.y(), interp);
            return h != osgEarth::NO_DATA_VALUE;
        };
    }
    cd.createSkirt = skirt;
    cd.levelOfDetail = 5;
    cd.surface = new osg::Geometry;
    cd.tileCenter = osg::Vec3d();
    cd.tileLocator->convertLocalToModel(osg::Vec3d(0.5, 0.5, 0.0), cd.tileCenter);
    cd.layers.resize(1);
}

}  // namespace terraintest

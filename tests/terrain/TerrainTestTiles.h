#pragma once

// Tiles for the terrain tests: locators over a geodetic or a spherical-mercator tile, and
// heightfields with known heights.

#include "globe_drivers/engine_mp/CompileData.h"

#include <osgEarth/HeightFieldUtils>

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

// Unit space over a spherical-mercator extent (metres), model space earth-centred.
class MercatorLocator : public osgTerrain::Locator {
public:
    MercatorLocator(double x0, double y0, double x1, double y1) : _x0(x0), _y0(y0), _x1(x1), _y1(y1)
    {
        setCoordinateSystemType(GEOCENTRIC);
        setEllipsoidModel(&wgs84());
        setTransformAsExtents(0.0, 0.0, 1.0, 1.0);
    }
    bool convertLocalToModel(const osg::Vec3d& local, osg::Vec3d& world) const override
    {
        const double x = _x0 + local.x() * (_x1 - _x0), y = _y0 + local.y() * (_y1 - _y0);
        const double lon = x / kMercatorRadius, lat = std::atan(std::sinh(y / kMercatorRadius));
        wgs84().convertLatLongHeightToXYZ(lat, lon, local.z(), world.x(), world.y(), world.z());
        return true;
    }
    bool convertModelToLocal(const osg::Vec3d& world, osg::Vec3d& local) const override
    {
        double lat, lon, h;
        wgs84().convertXYZToLatLongHeight(world.x(), world.y(), world.z(), lat, lon, h);
        const double x = lon * kMercatorRadius, y = kMercatorRadius * std::asinh(std::tan(lat));
        local.set((x - _x0) / (_x1 - _x0), (y - _y0) / (_y1 - _y0), h);
        return true;
    }

private:
    double _x0, _y0, _x1, _y1;
};

// Degrees of longitude and latitude, the tile's geographic form.
inline osgTerrain::Locator* geographicLocator(double lon0, double lat0, double lon1, double lat1)
{
    auto* l = new osgTerrain::Locator;
    l->setCoordinateSystemType(osgTerrain::Locator::GEOGRAPHIC);
    l->setTransformAsExtents(lon0, lat0, lon1, lat1);
    return l;
}

// Earth-centred model space over a geodetic extent (degrees).
class GeodeticLocator : public osgTerrain::Locator {
public:
    GeodeticLocator(double lon0, double lat0, double lon1, double lat1)
    {
        setCoordinateSystemType(GEOCENTRIC);
        setEllipsoidModel(&wgs84());
        setTransformAsExtents(osg::DegreesToRadians(lon0), osg::DegreesToRadians(lat0), osg::DegreesToRadians(lon1),
                              osg::DegreesToRadians(lat1));
    }
};

// A tile with its extent in degrees (for the geodetic kind) or metres (mercator).
struct TestTile {
    bool mercator = false;
    double x0, y0, x1, y1;

    osgTerrain::Locator* tileLocator() const
    {
        if (mercator)
            return new MercatorLocator(x0, y0, x1, y1);
        return new GeodeticLocator(x0, y0, x1, y1);
    }
    // Longitude and latitude (degrees) of a unit point.
    void unitToLonLat(double u, double v, double& lon, double& lat) const
    {
        if (!mercator) {
            lon = x0 + u * (x1 - x0), lat = y0 + v * (y1 - y0);
            return;
        }
        const double x = x0 + u * (x1 - x0), y = y0 + v * (y1 - y0);
        lon = osg::RadiansToDegrees(x / kMercatorRadius);
        lat = osg::RadiansToDegrees(std::atan(std::sinh(y / kMercatorRadius)));
    }
    osgTerrain::Locator* geoLocator() const
    {
        double lon0, lat0, lon1, lat1;
        unitToLonLat(0, 0, lon0, lat0);
        unitToLonLat(1, 1, lon1, lat1);
        if (!mercator)
            return geographicLocator(lon0, lat0, lon1, lat1);
        // Mercator rows are not linear in latitude; tests that need a geographic form use geodetic tiles.
        return geographicLocator(lon0, lat0, lon1, lat1);
    }
};

// Level 5 tiles of the two profiles.
inline TestTile geodeticTile() { return {false, 5.625, 39.375, 11.25, 45.0}; }
inline TestTile mercatorTile()
{
    const double size = 2 * 20037508.342789244 / 32.0;
    return {true, 1 * size, 20037508.342789244 - 12 * size, 2 * size, 20037508.342789244 - 11 * size};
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

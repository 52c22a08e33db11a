#include <osgEarth/Profile>

#include <osg/Math>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace osgEarth {

namespace {

// Half the equator of the sphere that spherical mercator projects (WGS84 semi-major axis).
const double mercatorHalfWidth = osg::WGS_84_RADIUS_EQUATOR * osg::PI;

// The latitude at which the square mercator map ends.
double mercatorMaxLatitude()
{
    return osg::RadiansToDegrees(std::atan(std::sinh(osg::PI)));
}

std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

Profile::Profile(ProfileType type, const std::string& name, const GeoExtent& extent,
                 const GeoExtent& latLongExtent, unsigned tilesWide, unsigned tilesHigh)
    : _type(type), _name(name), _extent(extent), _latLongExtent(latLongExtent), _tilesWide(tilesWide),
      _tilesHigh(tilesHigh)
{
}

const Profile* Profile::create(const std::string& name)
{
    // Made once, thread-safely, and never released: tile keys on pager threads refer to them.
    static const osg::ref_ptr<const Profile> geodetic = [] {
        osg::ref_ptr<const SpatialReference> wgs84 = SpatialReference::create("wgs84");
        const GeoExtent world(wgs84.get(), -180.0, -90.0, 180.0, 90.0);
        return osg::ref_ptr<const Profile>(new Profile(TYPE_GEODETIC, "global-geodetic", world, world, 2, 1));
    }();
    static const osg::ref_ptr<const Profile> mercator = [] {
        osg::ref_ptr<const SpatialReference> wgs84 = SpatialReference::create("wgs84");
        const double maxLat = mercatorMaxLatitude();
        const GeoExtent square(nullptr, -mercatorHalfWidth, -mercatorHalfWidth, mercatorHalfWidth,
                               mercatorHalfWidth);
        const GeoExtent latLong(wgs84.get(), -180.0, -maxLat, 180.0, maxLat);
        return osg::ref_ptr<const Profile>(
            new Profile(TYPE_MERCATOR, "spherical-mercator", square, latLong, 1, 1));
    }();

    const std::string lower = lowerCase(name);
    if (lower == "global-geodetic") return geodetic.get();
    if (lower == "spherical-mercator") return mercator.get();
    return nullptr;
}

void Profile::getNumTiles(unsigned lod, unsigned& out_tiles_wide, unsigned& out_tiles_high) const
{
    out_tiles_wide = _tilesWide << lod;
    out_tiles_high = _tilesHigh << lod;
}

void Profile::getTileDimensions(unsigned lod, double& out_width, double& out_height) const
{
    unsigned wide = 0, high = 0;
    getNumTiles(lod, wide, high);
    out_width = _extent.width() / wide;
    out_height = _extent.height() / high;
}

}  // namespace osgEarth

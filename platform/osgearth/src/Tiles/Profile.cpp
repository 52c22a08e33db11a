/*
 * Profile describes a tiling scheme: an extent in its own SRS, the same coverage in latitude and
 * longitude, and the tile counts at level 0, which double with each level. create hands out one of
 * two shared profiles chosen by name. The other methods derive tile counts, tile sizes and the
 * keys that cover an extent. Requests are clipped to the latitude and longitude coverage through
 * clampAndTransformExtent. getEquivalentLOD relates the levels of the geodetic and mercator
 * schemes.
 */
#include <osgEarth/Profile>
#include <osgEarth/TileKey>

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
    // At latitude atan(sinh(pi)), about 85.05 degrees, the mercator y reaches the same half-width
    // as x, so the map is square.
    return osg::RadiansToDegrees(std::atan(std::sinh(osg::PI)));
}

std::string lowerCase(std::string s)
{
    // The cast to unsigned char keeps tolower's argument in its valid range for bytes above 127.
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
        // The geodetic scheme starts with two tiles, each 180 degrees square.
        return osg::ref_ptr<const Profile>(new Profile(TYPE_GEODETIC, "global-geodetic", world, world, 2, 1));
    }();
    static const osg::ref_ptr<const Profile> mercator = [] {
        osg::ref_ptr<const SpatialReference> wgs84 = SpatialReference::create("wgs84");
        osg::ref_ptr<const SpatialReference> sphericalMercator = SpatialReference::create("spherical-mercator");
        const double maxLat = mercatorMaxLatitude();
        // The mercator scheme starts with one square tile.
        const GeoExtent square(sphericalMercator.get(), -mercatorHalfWidth, -mercatorHalfWidth, mercatorHalfWidth,
                               mercatorHalfWidth);
        const GeoExtent latLong(wgs84.get(), -180.0, -maxLat, 180.0, maxLat);
        return osg::ref_ptr<const Profile>(
            new Profile(TYPE_MERCATOR, "spherical-mercator", square, latLong, 1, 1));
    }();

    // Names are matched without regard to case, and an unknown name yields null.
    const std::string lower = lowerCase(name);
    if (lower == "global-geodetic") return geodetic.get();
    if (lower == "spherical-mercator") return mercator.get();
    return nullptr;
}

void Profile::getNumTiles(unsigned lod, unsigned& out_tiles_wide, unsigned& out_tiles_high) const
{
    // Tile counts are 32-bit: deeper levels have no tiles to number.
    const bool numbered = lod <= 30;
    // For example, the geodetic profile at level 3 is 2 << 3 = 16 tiles wide and 1 << 3 = 8 tiles
    // high.
    out_tiles_wide = numbered ? _tilesWide << lod : 0u;
    out_tiles_high = numbered ? _tilesHigh << lod : 0u;
}

void Profile::getTileDimensions(unsigned lod, double& out_width, double& out_height) const
{
    unsigned wide = 0, high = 0;
    getNumTiles(lod, wide, high);
    // For example, the geodetic profile at level 1 has tiles 360 / 4 = 90 degrees wide.
    out_width = _extent.width() / wide;
    out_height = _extent.height() / high;
}

void Profile::getAllKeysAtLOD(unsigned lod, std::vector<TileKey>& out_keys) const
{
    unsigned wide = 0, high = 0;
    getNumTiles(lod, wide, high);
    // Keys are appended after any that are already present, row by row from row 0.
    out_keys.reserve(out_keys.size() + static_cast<size_t>(wide) * high);
    for (unsigned y = 0; y < high; ++y)
        for (unsigned x = 0; x < wide; ++x) out_keys.push_back(TileKey(lod, x, y, this));
}

GeoExtent Profile::clampAndTransformExtent(const GeoExtent& extent, bool* out_clamped) const
{
    if (out_clamped)
        *out_clamped = false;
    // An invalid extent, or one with no SRS, yields an invalid default extent.
    if (!extent.isValid() || !extent.getSRS())
        return GeoExtent();

    // Clamp in degrees, where both profiles' coverage is a plain box.
    const SpatialReference* geo = getSRS()->getGeographicSRS();
    const GeoExtent ll = extent.transform(geo);
    if (!ll.isValid())
        return GeoExtent();
    const GeoExtent& cover = _latLongExtent;
    // This intersects the request with the profile's coverage in degrees. For example, a request
    // from -90 to 90 latitude against the mercator profile is cut to about ±85.05 degrees, and
    // out_clamped is set.
    const double w = std::max(ll.xMin(), cover.xMin()), e = std::min(ll.xMax(), cover.xMax());
    const double s = std::max(ll.yMin(), cover.yMin()), n = std::min(ll.yMax(), cover.yMax());
    // An intersection that is empty or only touches the coverage yields an invalid extent.
    if (w >= e || s >= n)
        return GeoExtent();
    if (out_clamped)
        *out_clamped = w != ll.xMin() || e != ll.xMax() || s != ll.yMin() || n != ll.yMax();
    // The clipped box is returned in the profile's own SRS.
    return GeoExtent(geo, w, s, e, n).transform(getSRS());
}

void Profile::getIntersectingTiles(const GeoExtent& extent, unsigned lod, std::vector<TileKey>& out_keys,
                                   unsigned maxKeys) const
{
    // Tile counts are 32-bit: deeper levels cannot be numbered.
    const GeoExtent local = clampAndTransformExtent(extent);
    // Nothing is appended for an extent outside the profile or for a level too deep to number.
    if (!local.isValid() || lod > 30)
        return;
    unsigned wide = 0, high = 0;
    getNumTiles(lod, wide, high);
    double tw = 0.0, th = 0.0;
    getTileDimensions(lod, tw, th);
    // A tiny inset keeps tiles that only touch the extent's edge out.
    const double epsX = tw * 1e-9, epsY = th * 1e-9;
    auto column = [&](double x) {
        // Columns count east from the west edge, and rows count down from the north edge, so row 0
        // is the top row. Both are clamped into the grid.
        return static_cast<unsigned>(osg::clampBetween(std::floor((x - _extent.xMin()) / tw), 0.0, wide - 1.0));
    };
    auto row = [&](double y) {
        return static_cast<unsigned>(osg::clampBetween(std::floor((_extent.yMax() - y) / th), 0.0, high - 1.0));
    };
    // For example, in the geodetic profile at level 0 with the extent from -90 to 0, the inset
    // gives x1 = floor((180 - eps) / 180) = 0. Without the inset, x1 would be 1 and would take in
    // the eastern tile.
    const unsigned x0 = column(local.xMin() + epsX), x1 = column(local.xMax() - epsX);
    const unsigned y0 = row(local.yMax() - epsY), y1 = row(local.yMin() + epsY);
    // The product is formed in 64 bits. Exceeding maxKeys appends no keys at all rather than only
    // some of them.
    if (static_cast<unsigned long long>(x1 - x0 + 1) * (y1 - y0 + 1) > maxKeys)
        return;
    for (unsigned y = y0; y <= y1; ++y)
        for (unsigned x = x0; x <= x1; ++x) out_keys.push_back(TileKey(lod, x, y, this));
}

unsigned Profile::getEquivalentLOD(const Profile* other, unsigned otherLOD) const
{
    // A null profile, or one of the same type, keeps the level unchanged.
    if (!other || other->_type == _type)
        return otherLOD;
    // The mercator root covers what two geodetic root tiles cover, so a geodetic level n matches
    // mercator level n + 1. The reverse subtracts one, with 0 as the floor.
    if (_type == TYPE_MERCATOR)
        return otherLOD + 1;
    return otherLOD > 0 ? otherLOD - 1 : 0;
}

}  // namespace osgEarth

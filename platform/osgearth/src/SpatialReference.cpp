/*
 * Models two coordinate systems: geographic WGS84 in degrees and spherical mercator in metres. It
 * converts points between them, and to and from earth-centred world coordinates on an ellipsoid.
 * create folds the accepted aliases onto one cached, shared instance per system, so equal systems
 * normally compare equal by pointer. Converting from world coordinates goes through latitude and
 * longitude, and the ellipsoid's closed-form latitude is refined by a short iteration.
 */
#include <osgEarth/SpatialReference>

#include <osg/Math>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

namespace osgEarth {

namespace {

// Goes through unsigned char so bytes above 127 are never passed to tolower as negative values.
std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// One instance per definition: pager threads create references concurrently, and callers
// compare references by pointer.
std::mutex& cacheMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, osg::ref_ptr<SpatialReference>>& cache()
{
    static std::map<std::string, osg::ref_ptr<SpatialReference>> c;
    return c;
}

// The ellipsoid's closed form is a one-step approximation that drifts by decimetres far above
// the surface (orbits, sky); a few fixed-point steps bring it to the floating-point limit.
void refineLatitudeAndHeight(const osg::EllipsoidModel& e, const osg::Vec3d& world, double& lat,
                             double& height)
{
    const double a = e.getRadiusEquator();
    const double b = e.getRadiusPolar();
    // First eccentricity squared, from equatorial radius a and polar radius b.
    const double e2 = 1.0 - (b * b) / (a * a);
    const double p = std::hypot(world.x(), world.y());
    if (p == 0.0)
        return;  // on the axis the closed form is exact
    // Each round recomputes the prime-vertical radius n from the current latitude, then the
    // height, then the latitude from that height.
    for (int i = 0; i < 4; ++i) {
        const double s = std::sin(lat);
        const double c = std::cos(lat);
        const double n = a / std::sqrt(1.0 - e2 * s * s);
        // The height from whichever coordinate is better conditioned at this latitude.
        height = std::abs(c) > 0.5 ? p / c - n : world.z() / s - n * (1.0 - e2);
        // New latitude from z and the distance p from the axis, corrected for the ellipsoid's
        // flattening at the current height.
        lat = std::atan2(world.z(), p * (1.0 - e2 * n / (n + height)));
    }
    // One last height from the final latitude, so that the height and latitude returned agree.
    const double s = std::sin(lat);
    const double c = std::cos(lat);
    const double n = a / std::sqrt(1.0 - e2 * s * s);
    height = std::abs(c) > 0.5 ? p / c - n : world.z() / s - n * (1.0 - e2);
}

// Spherical mercator projects the WGS84 equator's sphere; it ends where the map is square.
const double mercatorRadius = osg::WGS_84_RADIUS_EQUATOR;
// At this latitude y equals pi times 6378137, about 20037508 m, which is also x at longitude 180.
const double mercatorMaxLatitude = 85.05112877980659;

bool geographicToMercator(double lon, double lat, double& x, double& y)
{
    // Exact poles are refused because tan grows without bound there. Latitudes between the cutoff
    // and the poles are clamped instead of rejected.
    if (!std::isfinite(lon) || !std::isfinite(lat) || lat <= -90.0 || lat >= 90.0)
        return false;
    lat = osg::clampBetween(lat, -mercatorMaxLatitude, mercatorMaxLatitude);
    x = osg::DegreesToRadians(lon) * mercatorRadius;
    // Example: latitude 0 gives tan(pi/4) = 1, so y = 0; longitude 180 gives x of about 20037508
    // m.
    y = std::log(std::tan(osg::PI_4 + osg::DegreesToRadians(lat) * 0.5)) * mercatorRadius;
    return true;
}

void mercatorToGeographic(double x, double y, double& lon, double& lat)
{
    lon = osg::RadiansToDegrees(x / mercatorRadius);
    // Inverse of the forward formula, so y 0 gives latitude 0. Any finite y maps strictly inside
    // plus or minus 90.
    lat = osg::RadiansToDegrees(2.0 * std::atan(std::exp(y / mercatorRadius)) - osg::PI_2);
}

}  // namespace

SpatialReference::SpatialReference(const std::string& name, const std::string& init, bool mercator)
    : _name(name), _init(init), _mercator(mercator), _ellipsoid(new osg::EllipsoidModel())
{
}

SpatialReference* SpatialReference::create(const std::string& init)
{
    // Matching ignores case. The aliases collapse onto two cache keys, and any other string yields
    // null.
    const std::string key = lowerCase(init);
    const bool geographic = key == "wgs84" || key == "epsg:4326";
    const bool mercator = key == "spherical-mercator" || key == "epsg:3857" || key == "epsg:900913";
    if (!geographic && !mercator)
        return nullptr;

    std::lock_guard<std::mutex> lock(cacheMutex());
    // operator[] inserts an empty ref_ptr on first use, which the next line fills. The lock keeps
    // two threads from building two instances of one system.
    osg::ref_ptr<SpatialReference>& entry = cache()[geographic ? "wgs84" : "spherical-mercator"];
    if (!entry)
        entry = geographic ? new SpatialReference("WGS84", "wgs84", false)
                           : new SpatialReference("Spherical Mercator", "spherical-mercator", true);
    return entry.get();
}

const SpatialReference* SpatialReference::getGeographicSRS() const
{
    // A geographic system is its own geographic form. A mercator one shares the cached WGS84
    // instance, built once by a static initialiser.
    if (!_mercator)
        return this;
    static const osg::ref_ptr<const SpatialReference> wgs84 = create("wgs84");
    return wgs84.get();
}

bool SpatialReference::transform(const osg::Vec3d& input, const SpatialReference* outputSRS,
                                 osg::Vec3d& output) const
{
    if (!outputSRS)
        return false;
    // With only two systems, equal mercator flags mean the same system, so the point passes
    // through unchanged.
    if (outputSRS->_mercator == _mercator) {
        output = input;
        return true;
    }
    if (_mercator) {
        double lon = 0.0, lat = 0.0;
        // Z is carried over unchanged in both directions.
        mercatorToGeographic(input.x(), input.y(), lon, lat);
        output.set(lon, lat, input.z());
        return true;
    }
    double x = 0.0, y = 0.0;
    // Fails for non-finite input, or for a latitude at or beyond a pole.
    if (!geographicToMercator(input.x(), input.y(), x, y))
        return false;
    output.set(x, y, input.z());
    return true;
}

bool SpatialReference::transform2D(double x, double y, const SpatialReference* outputSRS, double& out_x,
                                   double& out_y) const
{
    osg::Vec3d out;
    if (!transform(osg::Vec3d(x, y, 0.0), outputSRS, out))
        return false;
    out_x = out.x();
    out_y = out.y();
    return true;
}

bool SpatialReference::transformFromWorld(const osg::Vec3d& world, osg::Vec3d& output,
                                          double* outGeodeticZ) const
{
    double lat = 0.0, lon = 0.0, height = 0.0;
    // The ellipsoid returns radians with latitude first. They are turned into degrees with
    // longitude first, to match x, y order.
    _ellipsoid->convertXYZToLatLongHeight(world.x(), world.y(), world.z(), lat, lon, height);
    refineLatitudeAndHeight(*_ellipsoid, world, lat, height);
    osg::Vec3d geographic(osg::RadiansToDegrees(lon), osg::RadiansToDegrees(lat), height);
    // For mercator, the geographic point is then projected in place, and the height passes
    // through.
    if (_mercator && !getGeographicSRS()->transform(geographic, this, geographic))
        return false;
    output = geographic;
    // Callers may pass null when they need only the point; otherwise it receives the ellipsoidal
    // height.
    if (outGeodeticZ)
        *outGeodeticZ = height;
    return true;
}

bool SpatialReference::transformToWorld(const osg::Vec3d& input, osg::Vec3d& world) const
{
    // Mercator input is returned as it is, with no ellipsoid conversion.
    if (_mercator) {
        world = input;
        return true;
    }
    double x = 0.0, y = 0.0, z = 0.0;
    // Latitude (input y) comes before longitude (input x) in this call.
    _ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(input.y()),
                                          osg::DegreesToRadians(input.x()), input.z(), x, y, z);
    world.set(x, y, z);
    return true;
}

bool SpatialReference::isEquivalentTo(const SpatialReference* rhs) const
{
    if (!rhs)
        return false;
    // After the pointer check, the init string, the mercator flag and both ellipsoid radii must
    // all match exactly.
    if (rhs == this)
        return true;
    return _init == rhs->_init && _mercator == rhs->_mercator
        && _ellipsoid->getRadiusEquator() == rhs->_ellipsoid->getRadiusEquator()
        && _ellipsoid->getRadiusPolar() == rhs->_ellipsoid->getRadiusPolar();
}

}  // namespace osgEarth

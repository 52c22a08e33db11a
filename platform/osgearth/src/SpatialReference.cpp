#include <osgEarth/SpatialReference>

#include <osg/Math>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

namespace osgEarth {

namespace {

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
    const double e2 = 1.0 - (b * b) / (a * a);
    const double p = std::hypot(world.x(), world.y());
    if (p == 0.0)
        return;  // on the axis the closed form is exact
    for (int i = 0; i < 4; ++i) {
        const double s = std::sin(lat);
        const double c = std::cos(lat);
        const double n = a / std::sqrt(1.0 - e2 * s * s);
        // The height from whichever coordinate is better conditioned at this latitude.
        height = std::abs(c) > 0.5 ? p / c - n : world.z() / s - n * (1.0 - e2);
        lat = std::atan2(world.z(), p * (1.0 - e2 * n / (n + height)));
    }
    const double s = std::sin(lat);
    const double c = std::cos(lat);
    const double n = a / std::sqrt(1.0 - e2 * s * s);
    height = std::abs(c) > 0.5 ? p / c - n : world.z() / s - n * (1.0 - e2);
}

}  // namespace

SpatialReference::SpatialReference(const std::string& name, const std::string& init)
    : _name(name), _init(init), _ellipsoid(new osg::EllipsoidModel())
{
}

SpatialReference* SpatialReference::create(const std::string& init)
{
    const std::string key = lowerCase(init);
    if (key != "wgs84" && key != "epsg:4326")
        return nullptr;

    std::lock_guard<std::mutex> lock(cacheMutex());
    osg::ref_ptr<SpatialReference>& entry = cache()["wgs84"];
    if (!entry)
        entry = new SpatialReference("WGS84", "wgs84");
    return entry.get();
}

bool SpatialReference::transformFromWorld(const osg::Vec3d& world, osg::Vec3d& output,
                                          double* outGeodeticZ) const
{
    double lat = 0.0, lon = 0.0, height = 0.0;
    _ellipsoid->convertXYZToLatLongHeight(world.x(), world.y(), world.z(), lat, lon, height);
    refineLatitudeAndHeight(*_ellipsoid, world, lat, height);
    output.set(osg::RadiansToDegrees(lon), osg::RadiansToDegrees(lat), height);
    if (outGeodeticZ)
        *outGeodeticZ = height;
    return true;
}

bool SpatialReference::transformToWorld(const osg::Vec3d& input, osg::Vec3d& world) const
{
    double x = 0.0, y = 0.0, z = 0.0;
    _ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(input.y()),
                                          osg::DegreesToRadians(input.x()), input.z(), x, y, z);
    world.set(x, y, z);
    return true;
}

bool SpatialReference::isEquivalentTo(const SpatialReference* rhs) const
{
    if (!rhs)
        return false;
    if (rhs == this)
        return true;
    return _init == rhs->_init
        && _ellipsoid->getRadiusEquator() == rhs->_ellipsoid->getRadiusEquator()
        && _ellipsoid->getRadiusPolar() == rhs->_ellipsoid->getRadiusPolar();
}

}  // namespace osgEarth

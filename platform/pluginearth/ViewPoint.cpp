#include "pluginearth/ViewPoint.h"

#include "util/ShortestNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace pluginearth {

namespace {

constexpr int kValues = 6;

double* field(ViewPoint& view, int index)
{
    double* fields[kValues] = {&view.longitude, &view.latitude, &view.height,
                               &view.heading, &view.pitch, &view.range};
    return fields[index];
}

// East, north and up at a geographic place: the rows of the ellipsoid's local frame there.
struct LocalFrame {
    osg::Vec3d east, north, up;
};

LocalFrame localFrameAt(double longitude, double latitude)
{
    const double lon = osg::DegreesToRadians(longitude), lat = osg::DegreesToRadians(latitude);
    LocalFrame frame;
    frame.up.set(std::cos(lon) * std::cos(lat), std::sin(lon) * std::cos(lat), std::sin(lat));
    frame.east.set(-std::sin(lon), std::cos(lon), 0.0);
    frame.north = frame.up ^ frame.east;
    return frame;
}

}  // namespace

std::string formatViewPoint(const ViewPoint& view)
{
    ViewPoint copy = view;
    std::string text;
    for (int i = 0; i < kValues; ++i) {
        if (i)
            text += ',';
        text += GeovelaUtil::shortestNumber(*field(copy, i));
    }
    return text;
}

double wrapDegrees(double degrees)
{
    // The remainder is exact, so 1e300 degrees turns as far as its value says.
    const double wrapped = std::remainder(degrees, 360.0);
    if (wrapped == 0.0)
        return 0.0;  // not -0
    return wrapped == -180.0 ? 180.0 : wrapped;
}

bool isShowable(const ViewPoint& view, double maxRange)
{
    ViewPoint copy = view;
    for (int i = 0; i < kValues; ++i)
        if (!std::isfinite(*field(copy, i)))
            return false;
    return std::abs(view.latitude) <= 90.0 && std::abs(view.pitch) <= 90.0 && view.height >= kLowestViewHeight &&
           view.height <= maxRange && view.range >= 0.0 && view.range <= maxRange;
}

ViewPoint showableViewPoint(const ViewPoint& view, const ViewPoint& fallback, double maxRange)
{
    ViewPoint kept = view, other = fallback;
    for (int i = 0; i < kValues; ++i)
        if (!std::isfinite(*field(kept, i)))
            *field(kept, i) = *field(other, i);
    kept.longitude = wrapDegrees(kept.longitude);
    kept.heading = wrapDegrees(kept.heading);
    kept.latitude = std::clamp(kept.latitude, -90.0, 90.0);
    kept.pitch = std::clamp(kept.pitch, -90.0, 90.0);
    kept.height = std::clamp(kept.height, kLowestViewHeight, maxRange);
    kept.range = std::clamp(kept.range, 0.0, maxRange);
    return kept;
}

namespace {

// A plain decimal: sign, digits with an optional point, an optional exponent. What strtod takes
// beyond that (hexadecimal, "inf", "nan") is no number here.
bool isDecimal(const std::string& text)
{
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}

// The decimal's value, whatever the process's locale; false when it is not finite as a double.
bool decimalValue(const std::string& text, double& value)
{
    if (!isDecimal(text))
        return false;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && std::isfinite(value);
}

}  // namespace

bool parseViewPoint(const std::string& text, const ViewPoint& base, ViewPoint& out, double maxRange)
{
    ViewPoint view = base;
    int count = 0;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (count == kValues)
            return false;
        const auto first = part.find_first_not_of(" \t");
        const auto last = part.find_last_not_of(" \t");
        if (first == std::string::npos)
            return false;
        double value = 0.0;
        if (!decimalValue(part.substr(first, last - first + 1), value))
            return false;
        *field(view, count++) = value;
    }
    // A text ending in a comma leaves an empty last part that getline does not report.
    if (count == 0 || text.find_last_not_of(" \t") == text.rfind(','))
        return false;
    view.longitude = wrapDegrees(view.longitude);
    view.heading = wrapDegrees(view.heading);
    if (!isShowable(view, maxRange))
        return false;
    out = view;
    return true;
}

osg::Vec3d worldOf(double longitude, double latitude, double height, const osg::EllipsoidModel& ellipsoid)
{
    double x = 0.0, y = 0.0, z = 0.0;
    ellipsoid.convertLatLongHeightToXYZ(osg::DegreesToRadians(latitude), osg::DegreesToRadians(longitude), height,
                                        x, y, z);
    return osg::Vec3d(x, y, z);
}

osg::Vec3d geographicOf(const osg::Vec3d& world, const osg::EllipsoidModel& ellipsoid)
{
    double lat = 0.0, lon = 0.0, height = 0.0;
    ellipsoid.convertXYZToLatLongHeight(world.x(), world.y(), world.z(), lat, lon, height);
    // The closed form is good to a few millimetres near the ground and drifts far above it: a few
    // fixed-point rounds on latitude make it exact, so a view point read back is the one set.
    const double a = ellipsoid.getRadiusEquator();
    const double f = (a - ellipsoid.getRadiusPolar()) / a;
    const double e2 = 2.0 * f - f * f;
    const double p = std::hypot(world.x(), world.y());
    if (p > 1e-9 * a) {
        for (int i = 0; i < 4; ++i) {
            const double s = std::sin(lat);
            const double n = a / std::sqrt(1.0 - e2 * s * s);
            height = std::abs(lat) < osg::PI / 4.0 ? p / std::cos(lat) - n : world.z() / s - n * (1.0 - e2);
            lat = std::atan2(world.z(), p * (1.0 - e2 * n / (n + height)));
        }
        const double s = std::sin(lat);
        const double n = a / std::sqrt(1.0 - e2 * s * s);
        height = std::abs(lat) < osg::PI / 4.0 ? p / std::cos(lat) - n : world.z() / s - n * (1.0 - e2);
    }
    return osg::Vec3d(osg::RadiansToDegrees(lon), osg::RadiansToDegrees(lat), height);
}

CameraPose cameraPoseOf(const ViewPoint& view, const osg::EllipsoidModel& ellipsoid)
{
    const LocalFrame frame = localFrameAt(view.longitude, view.latitude);
    const double heading = osg::DegreesToRadians(view.heading), pitch = osg::DegreesToRadians(view.pitch);
    const osg::Vec3d ahead = frame.north * std::cos(heading) + frame.east * std::sin(heading);
    CameraPose pose;
    pose.forward = ahead * std::cos(pitch) + frame.up * std::sin(pitch);
    pose.up = ahead * -std::sin(pitch) + frame.up * std::cos(pitch);
    pose.forward.normalize();
    pose.up.normalize();
    pose.eye = worldOf(view.longitude, view.latitude, view.height, ellipsoid) - pose.forward * view.range;
    return pose;
}

osg::Matrixd cameraMatrixOf(const CameraPose& pose)
{
    const osg::Vec3d right = pose.forward ^ pose.up;
    // Rows are the images of the camera's x (right), y (up) and z (backwards) axes and its origin.
    return osg::Matrixd(right.x(), right.y(), right.z(), 0.0,  //
                        pose.up.x(), pose.up.y(), pose.up.z(), 0.0,  //
                        -pose.forward.x(), -pose.forward.y(), -pose.forward.z(), 0.0,  //
                        pose.eye.x(), pose.eye.y(), pose.eye.z(), 1.0);
}

CameraPose cameraPoseOfMatrix(const osg::Matrixd& cameraMatrix)
{
    CameraPose pose;
    pose.eye = cameraMatrix.getTrans();
    pose.forward = osg::Matrixd::transform3x3(osg::Vec3d(0.0, 0.0, -1.0), cameraMatrix);
    pose.up = osg::Matrixd::transform3x3(osg::Vec3d(0.0, 1.0, 0.0), cameraMatrix);
    pose.forward.normalize();
    // Square the up vector to the look, whatever scale or shear the matrix carries.
    pose.up = pose.up - pose.forward * (pose.up * pose.forward);
    if (pose.up.normalize() == 0.0) {
        // Looking along the given up: any up at right angles will do.
        pose.up = std::abs(pose.forward.z()) < 0.9 ? osg::Vec3d(0, 0, 1) : osg::Vec3d(0, 1, 0);
        pose.up = pose.up - pose.forward * (pose.up * pose.forward);
        pose.up.normalize();
    }
    return pose;
}

ViewPoint viewPointOf(const CameraPose& pose, const osg::Vec3d& focus, const osg::EllipsoidModel& ellipsoid)
{
    const osg::Vec3d place = geographicOf(focus, ellipsoid);
    const LocalFrame frame = localFrameAt(place.x(), place.y());
    const double sinPitch = std::clamp(pose.forward * frame.up, -1.0, 1.0);
    // The look's direction along the ground, whatever the camera's roll; looking straight down
    // (or up) it is where the camera's up leans to (or away from).
    osg::Vec3d ahead = pose.forward - frame.up * sinPitch;
    if (ahead.length() < 1e-6) {
        ahead = pose.up - frame.up * (pose.up * frame.up);
        if (sinPitch > 0.0)
            ahead = -ahead;
    }

    ViewPoint view;
    view.longitude = place.x();
    view.latitude = place.y();
    view.height = place.z();
    view.heading = osg::RadiansToDegrees(std::atan2(ahead * frame.east, ahead * frame.north));
    view.pitch = osg::RadiansToDegrees(std::asin(sinPitch));
    view.range = (focus - pose.eye).length();
    return view;
}

namespace {

// The view line in coordinates scaled so that the surface becomes the unit sphere: e + t d, with
// t the distance along the line in world units.
struct ScaledLine {
    osg::Vec3d e, d;
};

ScaledLine scaledLine(const CameraPose& pose, const osg::EllipsoidModel& ellipsoid, double height)
{
    const double a = ellipsoid.getRadiusEquator() + height, b = ellipsoid.getRadiusPolar() + height;
    return {osg::Vec3d(pose.eye.x() / a, pose.eye.y() / a, pose.eye.z() / b),
            osg::Vec3d(pose.forward.x() / a, pose.forward.y() / a, pose.forward.z() / b)};
}

}  // namespace

bool surfaceCrossingOf(const CameraPose& pose, const osg::EllipsoidModel& ellipsoid, double height,
                       osg::Vec3d& point)
{
    const ScaledLine line = scaledLine(pose, ellipsoid, height);
    const double dd = line.d * line.d, ed = line.e * line.d, ee = line.e * line.e;
    const double disc = ed * ed - dd * (ee - 1.0);
    if (disc < 0.0)
        return false;
    const double root = std::sqrt(disc);
    const double nearT = (-ed - root) / dd, farT = (-ed + root) / dd;
    if (farT <= 0.0)
        return false;
    point = pose.eye + pose.forward * (nearT > 0.0 ? nearT : farT);
    return true;
}

osg::Vec3d surfaceFocusOf(const CameraPose& pose, const osg::EllipsoidModel& ellipsoid)
{
    osg::Vec3d point;
    if (surfaceCrossingOf(pose, ellipsoid, 0.0, point))
        return point;
    const ScaledLine line = scaledLine(pose, ellipsoid, 0.0);
    return pose.eye + pose.forward * std::max(0.0, -(line.e * line.d) / (line.d * line.d));
}

}  // namespace pluginearth

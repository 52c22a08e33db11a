/*
 * Clamps a camera's near and far planes at each cull, letting the near plane come down to half the
 * eye's height above the ground. nearLimit reads that height from the manipulator at the camera's
 * eye and keeps it while the eye stays put; clamp widens or spreads the planes and rewrites the
 * projection's depth terms, for float and double matrices alike. Camera and manipulator are only
 * observed: once either is gone the limit is 0 and the plain ratio holds.
 */
#include "pluginearth/GlobeNearPlane.h"

#include <algorithm>
#include <cmath>

namespace {

// Nothing is drawn nearer than this part of the far plane, whatever the ground: the depth
// buffer's resolution would be spent on the first centimetres.
constexpr double kLeastNearFarRatio = 1e-7;

}  // namespace

GlobeNearPlane::GlobeNearPlane(osg::Camera* camera, GlobeManipulator* manipulator)
    : _camera(camera), _manipulator(manipulator)
{
}

double GlobeNearPlane::nearLimit() const
{
    osg::ref_ptr<osg::Camera> camera;
    osg::ref_ptr<GlobeManipulator> manipulator;
    if (!_camera.lock(camera) || !_manipulator.lock(manipulator))
        return 0.0;
    const osg::Vec3d eye = camera->getInverseViewMatrix().getTrans();
    // A still eye reuses the last limit; the ground is read again only when the eye moves.
    if (!_known || eye != _lastEye) {
        const double above = manipulator->eyeHeightAt(eye);
        // An eye 40 m above the ground gives 20 m; at or below the ground it gives 0, which clamp
        // takes as no limit.
        _lastLimit = above > 0.0 ? above * 0.5 : 0.0;
        _lastEye = eye;
        _known = true;
    }
    return _lastLimit;
}

template <class Matrix>
bool GlobeNearPlane::clamp(Matrix& projection, double& znear, double& zfar) const
{
    constexpr double epsilon = 1e-6;
    // A far plane before the near one means nothing to draw: false leaves the projection as it
    // was.
    if (zfar < znear - epsilon)
        return false;
    // Nearly equal planes are spread 2e-6 apart about their middle, so the divisions below stay
    // finite.
    if (zfar < znear + epsilon) {
        const double middle = (znear + zfar) / 2.0;
        znear = middle - epsilon;
        zfar = middle + epsilon;
    }
    // A last column of zeros (no perspective divide) marks an orthographic projection.
    const bool orthographic = std::abs(projection(0, 3)) < epsilon && std::abs(projection(1, 3)) < epsilon &&
                              std::abs(projection(2, 3)) < epsilon;
    if (orthographic) {
        const double span = std::max((zfar - znear) * 0.02, 1.0);
        znear -= span;
        zfar += span;
        projection(2, 2) = -2.0 / (zfar - znear);
        projection(3, 2) = -(zfar + znear) / (zfar - znear);
        return true;
    }
    // A little room on either side, as OpenSceneGraph leaves.
    double nearPlane = znear * 0.98;
    const double farPlane = zfar * 1.02;
    double least = farPlane * (_camera.valid() ? _camera->getNearFarRatio() : 0.0005);
    // With far at 1e6 m and a ratio of 0.0005, least is 500 m; a 20 m limit lowers it to 20 m, but
    // never below 0.1 m.
    if (const double limit = nearLimit(); limit > 0.0)
        least = std::max(std::min(least, limit), farPlane * kLeastNearFarRatio);
    nearPlane = std::max(nearPlane, least);
    // The perspective's depth terms for the new planes; the rest of the frustum stays.
    projection(2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    projection(3, 2) = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    znear = nearPlane;
    zfar = farPlane;
    return true;
}

bool GlobeNearPlane::clampProjectionMatrixImplementation(osg::Matrixf& projection, double& znear, double& zfar) const
{
    return clamp(projection, znear, zfar);
}

bool GlobeNearPlane::clampProjectionMatrixImplementation(osg::Matrixd& projection, double& znear, double& zfar) const
{
    return clamp(projection, znear, zfar);
}

#pragma once

#include "pluginearth/GlobeManipulator.h"

#include <osg/Camera>
#include <osg/CullSettings>
#include <osg/observer_ptr>

// Near and far planes for a camera over a globe. OpenSceneGraph puts the near plane at a fixed
// part of the far one, and from near the ground the far plane reaches the horizon's coarse
// tiles: the near plane then lies below the ground under the eye and nothing close is drawn. This
// clamp lets the near plane come down to half the eye's height above the ground (the ground as
// the manipulator reads it), and otherwise clamps as OpenSceneGraph does.
//
// Runs in the cull traversal of the camera's thread, which is the thread that runs the frames.
class GlobeNearPlane : public osg::CullSettings::ClampProjectionMatrixCallback {
public:
    GlobeNearPlane(osg::Camera* camera, GlobeManipulator* manipulator);

    bool clampProjectionMatrixImplementation(osg::Matrixf& projection, double& znear, double& zfar) const override;
    bool clampProjectionMatrixImplementation(osg::Matrixd& projection, double& znear, double& zfar) const override;

    // The least near plane the eye's height above the ground allows (metres), or 0 when the eye
    // is not above the ground or nothing is known of it.
    double nearLimit() const;

private:
    template <class Matrix>
    bool clamp(Matrix& projection, double& znear, double& zfar) const;

    osg::observer_ptr<osg::Camera> _camera;
    osg::observer_ptr<GlobeManipulator> _manipulator;
    // The ground under the last eye, read again only when the eye moves.
    mutable osg::Vec3d _lastEye;
    mutable double _lastLimit = 0.0;
    mutable bool _known = false;
};

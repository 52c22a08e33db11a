/*
 * Turns the eye in the east-north-up frame of the map ellipsoid at the eye. When the map node, its
 * SRS or its ellipsoid is missing, q stays the identity and the turn matches FPM's.
 */
#include "kits/FPMExt.h"

#include <osgEarth/SpatialReference>

FPMExt::FPMExt(osgEarth::MapNode* mapNode)
    : _mapNode(mapNode)
{
}

FPMExt::FPMExt(const FPMExt& other, const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , FPM(other, copyop)
    , _mapNode(other._mapNode)
{
}

FPMExt::~FPMExt() = default;

void FPMExt::rotateView(double yawUnits, double pitchUnits)
{
    // q turns the local east-north-up frame at the eye into the world frame.
    osg::Quat q;
    osg::ref_ptr<osgEarth::MapNode> mapNode;
    if (_mapNode.lock(mapNode) && mapNode->getMapSRS() && mapNode->getMapSRS()->getEllipsoid()) {
        osg::Matrixd localToWorld;
        mapNode->getMapSRS()->getEllipsoid()->computeLocalToWorldTransformFromXYZ(_eye.x(), _eye.y(), _eye.z(),
                                                                                  localToWorld);
        q = localToWorld.getRotate();
    }
    // Moves the rotation into the local frame, applies yaw and pitch there, then maps the result
    // back to the world frame.
    osg::Quat r = _rotation * q.inverse();
    rotateYawPitch(r, yawUnits * rotateFactor, pitchUnits * rotateFactor, getUpVector(getCoordinateFrame(_eye)));
    _rotation = r * q;
}

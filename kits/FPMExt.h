#pragma once

#include "kits/FPM.h"

#include <osg/observer_ptr>
#include <osgEarth/MapNode>

// The fly-through over a globe: yaw and pitch turn the eye in the local east-north-up frame
// at the eye, so the horizon stays level wherever on the globe the eye is. It observes the
// map node without keeping it; once the map node is gone it turns like FPM.
class FPMExt : public FPM
{
public:
    explicit FPMExt(osgEarth::MapNode* mapNode);
    FPMExt(const FPMExt& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(GeovelaKits, FPMExt)

protected:
    FPMExt() = default;
    ~FPMExt() override;

    void rotateView(double yawUnits, double pitchUnits) override;

private:
    osg::observer_ptr<osgEarth::MapNode> _mapNode;
};

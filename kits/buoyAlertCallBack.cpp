/*
 * Blinks a globe place node's icon on a per-instance timer, toggling its image opacity on each
 * callback that comes more than half a second after the last toggle.
 */
#include "kits/buoyAlertCallBack.h"

#include <osgEarth/Annotation/PlaceNode>

namespace {

constexpr double kHalfPeriod = 0.5;
constexpr float kDimmed = 0.3f;
constexpr float kFull = 1.0f;

}  // namespace

buoyAlertCallBack::buoyAlertCallBack(int count) : _count(count)
{
    _timer.setStartTick();
}

buoyAlertCallBack::buoyAlertCallBack(const buoyAlertCallBack& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), osg::NodeCallback(rhs, copyop),
      _count(rhs._count)
{
    _timer.setStartTick();
}

void buoyAlertCallBack::operator()(osg::Node* node, osg::NodeVisitor*)
{
    const double t = _timer.time_s();
    // Because _lastToggle starts at 0 and the test is strict, the first toggle comes only after
    // 0.5 s on this instance's clock.
    if (!(t > _lastToggle + kHalfPeriod))
        return;
    _lastToggle = t;
    // The opacity is picked from _on before it flips, so the first toggle dims the icon to 0.3 and
    // the next restores 1.0.
    const float opacity = _on ? kFull : kDimmed;
    _on = !_on;
    if (auto* place = dynamic_cast<osgEarth::Annotation::PlaceNode*>(node))
        place->setImageTranspareny(opacity);
}

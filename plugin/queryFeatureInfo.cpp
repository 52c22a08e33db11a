/*
 * Builds the page call for a picked globe point from its three coordinates and leaves it pending
 * in the owning plug-in object.
 */
#include "plugin/queryFeatureInfo.h"

#include "util/ShortestNumber.h"

namespace BelnorKits {

std::string queryFeatureInfo::scriptFor(const osg::Vec3d& point)
{
    using GeovelaUtil::shortestNumber;
    return "modelPsotion('" + shortestNumber(point.x()) + " " + shortestNumber(point.y()) + " " +
           shortestNumber(point.z()) + "')";
}

void queryFeatureInfo::onScanInfo(osg::Node*, osg::Vec3d& point)
{
    _owner->setPendingScript(scriptFor(point));
}

}  // namespace BelnorKits

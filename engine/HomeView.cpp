/*
 * Builds a camera home view from values stored on a model's root node: an explicit eye, centre and
 * up triple when all three are present, otherwise one derived from a bounding centre and radius.
 */
#include "engine/HomeView.h"

#include <osg/ValueObject>

#include <algorithm>
#include <cmath>

namespace {

bool finite(const osg::Vec3d& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

}  // namespace

std::optional<HomeView> homeViewFromModel(const osg::Node& model)
{
    HomeView view;
    if (model.getUserValue("home_eye", view.eye) && model.getUserValue("home_center", view.center) &&
        model.getUserValue("home_up", view.up))
        return view;

    double radius = 0.0;
    if (!model.getUserValue("center", view.center) || !model.getUserValue("radius", radius))
        return std::nullopt;
    if (!std::isfinite(radius) || !finite(view.center))
        return std::nullopt;
    // For a radius of 100 the eye stands 1000 - 105 = 895 units below the centre in y, at the
    // centre's height.
    view.eye = osg::Vec3d(view.center.x(), view.center.y() - (1000.0 - 1.05 * radius), view.center.z());
    view.up = osg::Vec3d(0.0, 0.0, 1.0);
    // An eye on the centre has no view direction at all.
    if (view.eye == view.center)
        view.eye.y() = view.center.y() - std::max(std::fabs(radius), 1.0);
    return view;
}

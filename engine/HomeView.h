#pragma once

#include <osg/Node>
#include <osg/Vec3d>

#include <optional>

// A home view: where the camera stands, what it looks at, and which way is up.
struct HomeView {
    osg::Vec3d eye, center, up;
};

// The home view stored in a model's root: "home_eye", "home_center" and "home_up" when all
// three are there (as osg::Vec3d); else one looking along +y at "center", set back by
// 1000 - 1.05 * "radius" (a double). Nothing when neither is complete. A radius that would put
// the eye on the centre sets the eye back by the radius instead (1 for a radius of 0).
std::optional<HomeView> homeViewFromModel(const osg::Node& model);

#pragma once

#include "kits/PickScanInfoHandler.h"
#include "plugin/PageScriptLink.h"

#include <osg/Vec3d>

#include <memory>
#include <string>

namespace BelnorKits {

// Turns a globe point pick (render thread) into the page call modelPsotion('<x> <y> <z>'),
// left pending in the plug-in object for the next left-button release.
class queryFeatureInfo : public PickScanInfoHandler::pickCallBack {
public:
    explicit queryFeatureInfo(std::shared_ptr<PageScriptLink> owner) : _owner(std::move(owner)) {}

    void onScanInfo(osg::Node* node, osg::Vec3d& point) override;

    // The page call for a point. Only the numbers, each in the shortest form that reads back
    // to the same double, go into the script text.
    static std::string scriptFor(const osg::Vec3d& point);

private:
    std::shared_ptr<PageScriptLink> _owner;
};

}  // namespace BelnorKits

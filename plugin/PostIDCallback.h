#pragma once

#include "kits/PickBimArchitectureHandler.h"
#include "plugin/PageScriptLink.h"

#include <memory>
#include <string>

// Turns an element pick (render thread) into the page call getAttr('<id>'), left pending in
// the plug-in object for the next left-button release.
class PostIDCallback : public BelnorKits::PickBimArchitectureHandler::CallBack {
public:
    explicit PostIDCallback(std::shared_ptr<PageScriptLink> owner) : _owner(std::move(owner)) {}

    bool onPick(int id) override;

    // The page call for an element id.
    static std::string scriptFor(int id);

private:
    std::shared_ptr<PageScriptLink> _owner;
};

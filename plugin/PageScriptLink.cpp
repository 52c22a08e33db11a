/*
 * Passes pick scripts on to the owning Skyvue under a mutex, so withdraw cannot clear the owner in
 * the middle of a write.
 */
#include "plugin/PageScriptLink.h"

#include "plugin/Skyvue.h"

bool PageScriptLink::setPendingScript(std::string script)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_owner)
        return false;
    _owner->setPendingScript(std::move(script));
    return true;
}

void PageScriptLink::withdraw()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _owner = nullptr;
}

/*
 * Builds the page's getAttr call for a picked id and leaves it pending in the plug-in object.
 */
#include "plugin/PostIDCallback.h"

std::string PostIDCallback::scriptFor(int id)
{
    return "getAttr('" + std::to_string(id) + "')";
}

bool PostIDCallback::onPick(int id)
{
    _owner->setPendingScript(scriptFor(id));
    return true;
}

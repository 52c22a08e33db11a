/*
 * Gives the browser layer one shared factory, made on first use, which creates a new Skyvue per
 * instance and names and describes the plug-in from its identity constants.
 */
#include "plugin/PluginFactory.h"

#include "plugin/PluginIdentity.h"
#include "plugin/Skyvue.h"

FB::FactoryBasePtr getFactoryInstance()
{
    static FB::FactoryBasePtr factory = std::make_shared<PluginFactory>();
    return factory;
}

FB::PluginCorePtr PluginFactory::createPlugin(const std::string& /*mimetype*/)
{
    return std::make_shared<Skyvue>();
}

std::string PluginFactory::getPluginName() const
{
    return skyvue::plugin::kPluginName;
}

std::string PluginFactory::getPluginDescription(const std::string& mimetype) const
{
    // Any other MIME type gets the generic description.
    return mimetype == skyvue::plugin::kMimeType ? skyvue::plugin::kPluginDescription
                                                  : skyvue::plugin::kUnknownDescription;
}

#pragma once

#include "fb/FactoryBase.h"

#include <string>

// The plug-in library's one factory: a Skyvue for every request, whatever the MIME type.
class PluginFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
    void globalPluginInitialize() override {}
    void globalPluginDeinitialize() override {}
    std::string getPluginName() const override;
    std::string getPluginDescription(const std::string& mimetype) const override;
};

#pragma once

#include "fb/PluginCore.h"

#include <memory>
#include <string>

namespace FB {

// What the browser asks a plug-in library for: plug-in objects by MIME type.
class FactoryBase {
public:
    virtual ~FactoryBase() = default;
    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}
    // What the browser shows in its plug-in list.
    virtual std::string getPluginName() const { return std::string(); }
    virtual std::string getPluginDescription(const std::string& mimetype) const { return std::string(); }
};

using FactoryBasePtr = std::shared_ptr<FactoryBase>;

// The exported name of ::getFactoryInstance() (g++'s C++ ABI), which a browser looks up in the
// plug-in library it has loaded.
inline constexpr const char* kFactoryEntrySymbol = "_Z18getFactoryInstancev";

}  // namespace FB

// Every plug-in library defines this: its one factory.
FB::FactoryBasePtr getFactoryInstance();

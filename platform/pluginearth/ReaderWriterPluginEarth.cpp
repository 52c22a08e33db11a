#include "pluginearth/PluginEarth.h"
#include "pluginearth/PluginEarthSettings.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

namespace {

// Reading the pseudo file ".PluginEarth" makes a new globe object; nothing is read from disk.
class ReaderWriterPluginEarth : public osgDB::ReaderWriter {
public:
    ReaderWriterPluginEarth() { supportsExtension(pluginearth::kPseudoExtension, "Globe object of a viewer"); }

    const char* className() const override { return "PluginEarth pseudo reader"; }

    ReadResult readObject(const std::string& fileName, const osgDB::Options*) const override
    {
        if (!acceptsExtension(osgDB::getFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        return new PluginEarth;
    }
};

}  // namespace

// Registered when the library loads, whether linked or loaded by osgDB.
REGISTER_OSGPLUGIN(PluginEarth, ReaderWriterPluginEarth)

#pragma once

#include <osg/Object>
#include <osgDB/Options>

#include <string>

namespace GeovelaUtil {

// The library that serves the pseudo extension `extension`: the registry's node-kit library name
// of "BelnorPlugin_" + extension. On Windows that is "BelnorPlugin_<ext>.dll"; on Linux the
// node-kit rule puts its "lib" prefix in front of the whole name, giving
// "libBelnorPlugin_<ext>.so", the file CMake makes of a library target "BelnorPlugin_<ext>".
// So ".PluginEarth" is served by libBelnorPlugin_PluginEarth.so, the same file npSkyvue links.
std::string pluginLibraryName(const std::string& extension);

// Where the registry should load that library from: the system's own library folder (the
// folder of this library) when the file lies there, otherwise the bare name, which osgDB looks
// up along its library path list.
std::string pluginLibraryPath(const std::string& extension);

}  // namespace GeovelaUtil

namespace osgDB {

// Reads an object from a pseudo file whose extension names a plug-in library, loading that
// library first when no reader for the extension is registered yet. Null when nothing was read;
// the caller takes the first reference.
osg::Object* readPluginFile(const std::string& fileName, const osgDB::Options* options);

}  // namespace osgDB

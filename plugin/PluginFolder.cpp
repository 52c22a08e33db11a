/*
 * Finds the folder the plug-in library was loaded from by asking the dynamic loader which file
 * holds one of the library's own functions.
 */
#include "plugin/PluginFolder.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace skyvue::plugin {

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string pluginLibraryFolder()
{
    // Any symbol of this library names its file.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&pluginLibraryFolder), &info) || !info.dli_fname)
        return std::string();
    char resolved[PATH_MAX];
    // realpath resolves symbolic links and relative parts, so the folder is where the file really
    // lies.
    if (!realpath(info.dli_fname, resolved))
        return std::string();
    return folderOf(resolved);
}

}  // namespace skyvue::plugin

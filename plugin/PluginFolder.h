#pragma once

#include <string>

namespace skyvue::plugin {

// The folder of a file path, with its trailing '/'; empty when the path has no folder.
std::string folderOf(const std::string& path);

// The folder of the plug-in library file, resolved to its real path, with a trailing '/';
// empty when the library's file cannot be found.
std::string pluginLibraryFolder();

}  // namespace skyvue::plugin

#pragma once

#include <osgDB/Callbacks>

#include <string>

namespace GeovelaUtil {

// The one guarded place of the process for osgDB's data-file path list. osgDB keeps the list
// without a lock, while the page appends server addresses, earth files append their folders
// and the pager's threads search it. Every write goes through appendDataFilePath; readers take
// a copy with dataFilePaths. osgDB's own searches (findDataFile) run inside a find-file callback
// that this library installs on the registry once, when it is loaded, so they read the list
// under the same lock.
void appendDataFilePath(const std::string& path);
osgDB::FilePathList dataFilePaths();
// Replaces the whole list (tests putting the list back).
void setDataFilePaths(const osgDB::FilePathList& paths);

}  // namespace GeovelaUtil

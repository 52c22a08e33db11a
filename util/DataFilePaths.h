#pragma once

#include <osgDB/Callbacks>

#include <string>

namespace GeovelaUtil {

// The one guarded place of the process for osgDB's data-file path list. osgDB keeps the list
// without a lock, while the page appends server addresses, earth files append their folders
// and the pager's threads search it. Every write goes through appendDataFilePath; readers take
// a copy with dataFilePaths. osgDB's own searches (findDataFile) run inside a find-file callback
// that guardDataFilePathSearches installs on the registry once, so they read the list under the
// same lock. The engine installs it when its first instance is made, before any of its pager
// threads can be searching; the functions here make sure of it too.
void guardDataFilePathSearches();
void appendDataFilePath(const std::string& path);
osgDB::FilePathList dataFilePaths();
// Replaces the whole list (tests putting the list back).
void setDataFilePaths(const osgDB::FilePathList& paths);

}  // namespace GeovelaUtil

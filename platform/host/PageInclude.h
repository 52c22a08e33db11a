#pragma once

#include <string>
#include <vector>

namespace skyvue::host {

// The file host.include(name) reads. An absolute name stands as it is; any other name is taken
// beside the page (pageDir ends in '/'). A bare file name that is not there is looked up in the
// search folders, in order, so pages of several folders can share scripts; a name with a folder
// in it is never searched, so nothing outside those folders is reached through them. When no
// file is found, the path beside the page, for the error to name.
std::string resolveInclude(const std::string& name, const std::string& pageDir,
                           const std::vector<std::string>& searchDirs);

}  // namespace skyvue::host

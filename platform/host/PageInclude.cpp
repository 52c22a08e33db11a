/*
 * Picks the file for an include by probing candidates with an open test: beside the page first,
 * then each search folder in order.
 */
#include "host/PageInclude.h"

#include <fstream>

namespace skyvue::host {

namespace {

bool readable(const std::string& path)
{
    return std::ifstream(path).good();
}

}  // namespace

std::string resolveInclude(const std::string& name, const std::string& pageDir,
                           const std::vector<std::string>& searchDirs)
{
    if (!name.empty() && name[0] == '/')
        return name;
    const std::string besidePage = pageDir + name;
    // "." and ".." count as folders, so they stay beside the page.
    const bool bareName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    if (!bareName || readable(besidePage))
        return besidePage;
    for (const std::string& dir : searchDirs) {
        if (dir.empty())
            continue;
        // Both "lib" and "lib/" give "lib/x.js" for "x.js".
        const std::string path = dir.back() == '/' ? dir + name : dir + "/" + name;
        if (readable(path))
            return path;
    }
    return besidePage;
}

}  // namespace skyvue::host

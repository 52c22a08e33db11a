/*
 * Builds the google source's four tile-server hosts from SKYVUE_GOOGLE_TILE_HOSTS, falling back to
 * the built-in defaults.
 */
#include "globe_drivers/google/googleSettings.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace osgEarth {
namespace Drivers {

std::array<std::string, 4> googleSettings::parseHosts(const char* text, const std::array<std::string, 4>& defaults)
{
    if (!text) return defaults;
    std::vector<std::string> hosts;
    std::stringstream in(text);
    std::string item;
    // For example, " h1 , ,h2:8080" gives h1 and h2:8080, with the blank item skipped. The four
    // slots are then h1, h2:8080, h1, h2:8080.
    while (std::getline(in, item, ',')) {
        const auto first = item.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const auto last = item.find_last_not_of(" \t");
        hosts.push_back(item.substr(first, last - first + 1));
    }
    if (hosts.empty()) return defaults;
    std::array<std::string, 4> result;
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = hosts[i % hosts.size()];
    return result;
}

googleSettings googleSettings::fromEnvironment()
{
    googleSettings settings;
    settings.tileServerHosts = parseHosts(std::getenv("SKYVUE_GOOGLE_TILE_HOSTS"), settings.tileServerHosts);
    return settings;
}

}  // namespace Drivers
}  // namespace osgEarth

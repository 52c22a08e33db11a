#pragma once

#include <array>
#include <string>

namespace osgEarth {
namespace Drivers {

// Where the "google" tile source fetches imagery: the hosts of the map-tile service's four
// numbered tile servers, read from the environment when a source initialises.
//   SKYVUE_GOOGLE_TILE_HOSTS  hosts (host or host:port) of servers 0 to 3, separated by commas;
//     fewer than four repeat in turn (one host serves all four); empty or unset: the defaults.
struct googleSettings {
    std::array<std::string, 4> tileServerHosts = {"mt0.google.com", "mt1.google.com", "mt2.google.com",
                                                  "mt3.google.com"};

    static googleSettings fromEnvironment();

    // The hosts a SKYVUE_GOOGLE_TILE_HOSTS text names (spaces around names ignored); the given
    // defaults when it names none.
    static std::array<std::string, 4> parseHosts(const char* text, const std::array<std::string, 4>& defaults);
};

}  // namespace Drivers
}  // namespace osgEarth

#pragma once

#include <string>
#include <vector>

// What loading the engine library makes known to osgDB, in registration order. The OSG readers,
// serializer libraries and osgEarth drivers come from their plug-in libraries, loaded through the
// registry's own name mapping; the system's own reader-writers are built into this library and
// registered after them, the vbm reader last.
enum class BimRegistrationKind { OsgReader, OsgSerializers, OsgEarthDriver, SystemReaderWriter };

struct BimRegistration {
    BimRegistrationKind kind;
    std::string name;
    bool available;  // false: no library serves it on this machine
};

const std::vector<BimRegistration>& bimRegistrations();

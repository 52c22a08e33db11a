#pragma once

#include <osgEarth/TileKey>

#include <string>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Pseudo-file extensions of the engine: the engine itself, the four children of a paged tile,
// and the fresh copy of a tile group's four tiles.
extern const char* const ENGINE_EXTENSION;             // "osgearth_engine_mp"
extern const char* const TILE_EXTENSION;               // "osgearth_engine_mp_tile"
extern const char* const STANDALONE_TILE_EXTENSION;    // "osgearth_engine_mp_standalone_tile"

// The deepest level a tile name may carry: tile counts of every profile still fit 32 bits.
constexpr unsigned MAX_TILE_LEVEL = 30;

// "level/x/y.uid.<extension>" for the children of the key (or, standalone, the key's fresh copy).
std::string makeTileFileName(const TileKey& key, unsigned engineUID, bool standalone);

// The numbers of a tile name.
struct TileFileName {
    unsigned level = 0;
    unsigned x = 0;
    unsigned y = 0;
    unsigned engineUID = 0;
};

// Reads "level/x/y.uid" at the start of name: four runs of decimal digits (no sign, no blanks),
// the level at most MAX_TILE_LEVEL, x and y below 2^(level+1), the UID within an int, and
// nothing after the UID but "." and an extension. False, with out untouched, otherwise.
bool parseTileFileName(const std::string& name, TileFileName& out);

// The key the numbers name in the profile; invalid when x or y lies off the profile's grid.
TileKey tileKeyOf(const TileFileName& name, const Profile* profile);

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

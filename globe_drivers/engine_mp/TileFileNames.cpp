/*
 * Writes and reads the pseudo-file names by which the engine pages its tiles,
 * "level/x/y.uid.extension". makeTileFileName builds a name from a key, parseTileFileName reads
 * the four numbers back with bounds checks, and tileKeyOf checks them against a profile's grid
 * before building a key.
 */
#include "globe_drivers/engine_mp/TileFileNames.h"

#include <climits>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

const char* const ENGINE_EXTENSION = "osgearth_engine_mp";
const char* const TILE_EXTENSION = "osgearth_engine_mp_tile";
const char* const STANDALONE_TILE_EXTENSION = "osgearth_engine_mp_standalone_tile";

std::string makeTileFileName(const TileKey& key, unsigned engineUID, bool standalone)
{
    // For a key whose str() is "3/5/2" and UID 7, the child name is
    // "3/5/2.7.osgearth_engine_mp_tile".
    return key.str() + "." + std::to_string(engineUID) + "." +
           (standalone ? STANDALONE_TILE_EXTENSION : TILE_EXTENSION);
}

namespace {

// One run of decimal digits at pos, no larger than limit; pos moves past it.
bool readNumber(const std::string& text, size_t& pos, unsigned long long limit, unsigned long long& value)
{
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // The limit is checked after each digit, so the value never exceeds limit*10+9 and cannot
        // overflow for the limits used here.
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        if (value > limit)
            return false;
        ++pos;
    }
    // An empty run of digits fails.
    return pos > start;
}

bool expect(const std::string& text, size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

}  // namespace

bool parseTileFileName(const std::string& name, TileFileName& out)
{
    size_t pos = 0;
    unsigned long long level = 0, x = 0, y = 0, uid = 0;
    if (!readNumber(name, pos, MAX_TILE_LEVEL, level) || !expect(name, pos, '/'))
        return false;
    // Two tiles across at level 0 in the widest profile, doubling per level.
    const unsigned long long span = 2ull << level;
    if (!readNumber(name, pos, span - 1, x) || !expect(name, pos, '/'))
        return false;
    if (!readNumber(name, pos, span - 1, y) || !expect(name, pos, '.'))
        return false;
    // At least one character must follow the final dot; the extension itself is not checked.
    if (!readNumber(name, pos, INT_MAX, uid) || !expect(name, pos, '.') || pos >= name.size())
        return false;
    // The limits above keep every value within an unsigned.
    out.level = static_cast<unsigned>(level);
    out.x = static_cast<unsigned>(x);
    out.y = static_cast<unsigned>(y);
    out.engineUID = static_cast<unsigned>(uid);
    return true;
}

TileKey tileKeyOf(const TileFileName& name, const Profile* profile)
{
    if (!profile || name.level > MAX_TILE_LEVEL)
        return TileKey::INVALID;
    unsigned wide = 0, high = 0;
    // The profile's own grid at that level is narrower or equal, so this check replaces the looser
    // span bound from parsing.
    profile->getNumTiles(name.level, wide, high);
    if (name.x >= wide || name.y >= high)
        return TileKey::INVALID;
    return TileKey(name.level, name.x, name.y, profile);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth

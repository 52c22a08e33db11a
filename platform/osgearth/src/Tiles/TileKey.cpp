/*
 * Identifies one tile of a profile's grid by level, column and row, and derives its extent and the
 * keys of its children, parent and neighbours. Each derived key keeps the same profile, and a
 * derived-key call on an invalid key returns INVALID.
 */
#include <osgEarth/TileKey>

namespace osgEarth {

const TileKey TileKey::INVALID;

TileKey::TileKey(unsigned lod, unsigned tile_x, unsigned tile_y, const Profile* profile)
    : _lod(lod), _x(tile_x), _y(tile_y), _profile(profile)
{
    // The text key, such as "3/5/2" for level 3, column 5, row 2, is built only when a profile is
    // given.
    if (_profile.valid())
        _key = std::to_string(lod) + "/" + std::to_string(tile_x) + "/" + std::to_string(tile_y);
}

GeoExtent TileKey::getExtent() const
{
    if (!valid()) return GeoExtent::INVALID;
    double width = 0.0, height = 0.0;
    _profile->getTileDimensions(_lod, width, height);
    const GeoExtent& world = _profile->getExtent();
    const double xmin = world.xMin() + width * _x;
    // Rows count down from the top edge: in a world from -180 to 180 with tiles 90 wide, column 1
    // starts at -90 and ends at 0.
    const double ymax = world.yMax() - height * _y;
    return GeoExtent(world.getSRS(), xmin, ymax - height, xmin + width, ymax);
}

TileKey TileKey::createChildKey(unsigned quadrant) const
{
    if (!valid() || quadrant > 3) return INVALID;
    // Bit 0 of the quadrant picks the column and bit 1 the row, so quadrant 3 of (1,2) is (3,5)
    // one level down.
    return TileKey(_lod + 1, 2 * _x + (quadrant & 1u), 2 * _y + (quadrant >> 1), _profile.get());
}

TileKey TileKey::createParentKey() const
{
    if (!valid() || _lod == 0) return INVALID;
    return TileKey(_lod - 1, _x / 2, _y / 2, _profile.get());
}

TileKey TileKey::createNeighborKey(int xoffset, int yoffset) const
{
    if (!valid()) return INVALID;
    unsigned wide = 0, high = 0;
    _profile->getNumTiles(_lod, wide, high);

    const long long y = static_cast<long long>(_y) + yoffset;
    if (y < 0 || y >= static_cast<long long>(high)) return INVALID;

    // Columns wrap around while rows do not: offset -1 from column 0 of 4 gives -1 % 4 = -1, then
    // 3.
    long long x = (static_cast<long long>(_x) + xoffset) % static_cast<long long>(wide);
    if (x < 0) x += wide;
    return TileKey(_lod, static_cast<unsigned>(x), static_cast<unsigned>(y), _profile.get());
}

bool TileKey::operator<(const TileKey& rhs) const
{
    // Orders by level, then column, then row; the profile takes no part.
    if (_lod != rhs._lod) return _lod < rhs._lod;
    if (_x != rhs._x) return _x < rhs._x;
    return _y < rhs._y;
}

bool TileKey::operator==(const TileKey& rhs) const
{
    // Profiles are compared only when both keys are valid, so two invalid keys with the same
    // numbers are equal.
    return valid() == rhs.valid() && _lod == rhs._lod && _x == rhs._x && _y == rhs._y &&
           (!valid() || _profile->isEquivalentTo(rhs._profile.get()));
}

}  // namespace osgEarth

#pragma once

// A small tile set on disk for globe tests, the demo and the benchmark: imagery and elevation in
// the global-geodetic tiling, "img/{z}/{x}/{y}.png" and "dem/{z}/{x}/{y}.osgb". East of the
// prime meridian is green land kLandHeight metres high (unless the layout says) with gentle
// hills, west is blue sea at 0.
// Every tile exists to level `everywhere`; deeper levels (to `deepest`) only around one point.

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/WriteFile>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace skyvue::test::globe {

constexpr float kLandHeight = 2000.0f;
constexpr float kHillHeight = 300.0f;

// The height of the fixture's terrain at a place (degrees).
inline float fixtureHeight(double lon, double lat, float hills = kHillHeight, float land = kLandHeight)
{
    if (lon <= 0.0)
        return 0.0f;
    return land + hills * float(std::sin(lon * 0.5) * std::cos(lat * 0.5));
}

inline bool fixtureIsLand(double lon) { return lon > 0.0; }

struct TileSetLayout {
    unsigned everywhere = 3;
    unsigned deepest = 6;
    double focusLon = 90.0, focusLat = 30.0;  // where the deeper levels are
    int imageSize = 32;
    // Sides of the image tiles taken in turn, tile after tile (empty: every tile imageSize).
    std::vector<int> imageSizes;
    unsigned posts = 17;
    float land = kLandHeight;
    float hills = kHillHeight;
    // The deepest level's land yellow, not green, so a picture tells where it is drawn.
    bool yellowDeepest = false;
    // Land imagery shaded by height (for people to see the relief), not one flat colour.
    bool shaded = false;
};

inline bool writeFixtureTile(const std::string& dir, unsigned z, unsigned x, unsigned y, const TileSetLayout& layout)
{
    namespace fs = std::filesystem;
    const double width = 180.0 / double(1u << z), height = 180.0 / double(1u << z);
    const double west = -180.0 + x * width, north = 90.0 - y * height;
    const std::string name = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);

    const int side =
        layout.imageSizes.empty() ? layout.imageSize : layout.imageSizes[(z + x + y) % layout.imageSizes.size()];
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(side, side, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < side; ++t)  // row 0 is the south edge
        for (int s = 0; s < side; ++s) {
            const double lon = west + (s + 0.5) / side * width;
            const double lat = north - height + (t + 0.5) / side * height;
            unsigned char* p = image->data(s, t);
            unsigned char green = 200;
            if (layout.shaded && fixtureIsLand(lon) && layout.hills > 0.0f) {
                const float above =
                    (fixtureHeight(lon, lat, layout.hills, layout.land) - layout.land) / layout.hills;  // -1..1
                green = static_cast<unsigned char>(140 + 100 * (above + 1.0f) / 2.0f);
                p[0] = static_cast<unsigned char>(60 + 80 * (above + 1.0f) / 2.0f);
            } else {
                p[0] = layout.yellowDeepest && z == layout.deepest && fixtureIsLand(lon) ? 200 : 0;
            }
            p[1] = fixtureIsLand(lon) ? green : 0;
            p[2] = fixtureIsLand(lon) ? 0 : 200;
        }
    fs::create_directories(dir + "/img/" + std::to_string(z) + "/" + std::to_string(x));
    if (!osgDB::writeImageFile(*image, dir + "/img/" + name + ".png"))
        return false;

    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(layout.posts, layout.posts);
    for (unsigned r = 0; r < layout.posts; ++r)  // row 0 is the south edge
        for (unsigned c = 0; c < layout.posts; ++c) {
            const double lon = west + double(c) / (layout.posts - 1) * width;
            const double lat = north - height + double(r) / (layout.posts - 1) * height;
            hf->setHeight(c, r, fixtureHeight(lon, lat, layout.hills, layout.land));
        }
    fs::create_directories(dir + "/dem/" + std::to_string(z) + "/" + std::to_string(x));
    return osgDB::writeObjectFile(*hf, dir + "/dem/" + name + ".osgb");
}

// Writes the tile set under dir; false when a file could not be written.
inline bool writeFixtureTileSet(const std::string& dir, const TileSetLayout& layout = TileSetLayout())
{
    for (unsigned z = 0; z <= layout.deepest; ++z) {
        const unsigned wide = 2u << z, high = 1u << z;
        const double size = 180.0 / double(1u << z);
        for (unsigned y = 0; y < high; ++y)
            for (unsigned x = 0; x < wide; ++x) {
                if (z > layout.everywhere) {
                    // Deeper tiles only within a few tiles of the focus.
                    const double cx = -180.0 + (x + 0.5) * size, cy = 90.0 - (y + 0.5) * size;
                    if (std::abs(cx - layout.focusLon) > 2.0 * size || std::abs(cy - layout.focusLat) > 2.0 * size)
                        continue;
                }
                if (!writeFixtureTile(dir, z, x, y, layout))
                    return false;
            }
    }
    return true;
}

// An earth file over the tile set at baseUrl ("http://127.0.0.1:PORT/world" or a folder).
inline std::string fixtureEarthFile(const std::string& baseUrl, const std::string& terrainKeys = "")
{
    return "<map name=\"fixture\" type=\"geocentric\">\n"
           "  <image name=\"hemispheres\" driver=\"xyz\" profile=\"global-geodetic\" url=\"" +
           baseUrl + "/img/{z}/{x}/{y}.png\"/>\n"
                     "  <elevation name=\"relief\" driver=\"xyz\" profile=\"global-geodetic\" url=\"" +
           baseUrl + "/dem/{z}/{x}/{y}.osgb\"/>\n"
                     "  <options>\n    <terrain driver=\"mp\" " +
           terrainKeys + "/>\n  </options>\n</map>\n";
}

}  // namespace skyvue::test::globe

// script-fixtures OUTDIR: the files the script-object pages load.
//   building.osgt   a small scene: transform "BuildingA" with "Door [1234]" filling the middle of
//                   the home view, "Wall [1002]" and "Slab [77]" beside it; transform "Annex" with
//                   "Door [555]" above
//   globe.earth     an earth file naming a map
//   terrain.earth   an earth file over the folder tiles/: imagery and elevation of a small world (land east of
//                   the prime meridian, sea west of it)
//   remote.earth    the same world for serving over HTTP with the folder: tiles named relative to
//                   the earth file, eight root keys (level 1)
//   stalled.earth   the same, over tiles named below stalled/, a folder that does not exist (pages
//                   hold its replies)
//   quadrants.earth an earth file over the folder quadrants/: a plateau kPlateau metres high whose
//                   imagery shows one colour per quadrant around longitude 0, latitude 0 (north-east
//                   red, north-west green, south-west blue, south-east yellow)
//   flat.earth      an earth file over tiles named relative to it, below flat/ (for serving
//                   over HTTP with the folder): flat land kFlatLand metres high east of the prime
//                   meridian, levels 0 to 2 everywhere and down to kFlatDeepest around
//                   kFlatLon, kFlatLat, where the deepest tiles' land is yellow
//   paged/          the cell-paged sample building
//   sized256.earth, sizedodd.earth  the same world over the folders sized256/ and sizedodd/,
//                   its imagery in 256-pixel tiles, and in tiles of 257, 100, 65, 63 and 67
//                   pixels in turn
#include "support/GlobeTileSet.h"
#include "support/ModelFixtures.h"

#include <osg/MatrixTransform>
#include <osg/Shape>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <cstdio>
#include <fstream>

namespace {

using skyvue::test::Element;

osg::ref_ptr<osg::MatrixTransform> transformOf(const std::string& name, const std::vector<Element>& elements,
                                               const osg::Matrix& matrix = osg::Matrix())
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(matrix);
    transform->setName(name);
    for (const Element& e : elements)
        transform->addChild(skyvue::test::makeElementGeode(e));
    return transform;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return bool(out);
}

constexpr float kPlateau = 1000.0f;
// The flat land's height, its deepest level and the place of it (the pages that look at it say
// the same).
constexpr float kFlatLand = 1500.0f;
constexpr unsigned kFlatDeepest = 10;
constexpr double kFlatLon = 10.0, kFlatLat = 20.0;

// The quadrant tile set in the global-geodetic tiling, every tile to level 3.
bool writeQuadrantTiles(const std::string& dir)
{
    const int size = 8;
    for (unsigned z = 0; z <= 3; ++z) {
        const double span = 180.0 / double(1u << z);
        for (unsigned y = 0; y < (1u << z); ++y)
            for (unsigned x = 0; x < (2u << z); ++x) {
                const double west = -180.0 + x * span, north = 90.0 - y * span;
                osg::ref_ptr<osg::Image> image = new osg::Image;
                image->allocateImage(size, size, 1, GL_RGB, GL_UNSIGNED_BYTE);
                for (int t = 0; t < size; ++t)  // row 0 is the south edge
                    for (int s = 0; s < size; ++s) {
                        const bool east = west + (s + 0.5) / size * span > 0.0;
                        const bool northern = north - span + (t + 0.5) / size * span > 0.0;
                        unsigned char* p = image->data(s, t);
                        p[0] = east ? 220 : 30;
                        p[1] = east != northern ? 220 : 30;
                        p[2] = !east && !northern ? 220 : 30;
                    }
                const std::string tile = std::to_string(z) + "/" + std::to_string(x);
                osgDB::makeDirectory(dir + "/img/" + tile);
                osgDB::makeDirectory(dir + "/dem/" + tile);
                // As many posts as terrain tiles usually have, so the drawn tiles follow the
                // earth's curve.
                osg::ref_ptr<osg::HeightField> plateau = new osg::HeightField;
                plateau->allocate(17, 17);
                for (unsigned r = 0; r < 17; ++r)
                    for (unsigned c = 0; c < 17; ++c)
                        plateau->setHeight(c, r, kPlateau);
                const std::string name = tile + "/" + std::to_string(y);
                if (!osgDB::writeImageFile(*image, dir + "/img/" + name + ".png") ||
                    !osgDB::writeObjectFile(*plateau, dir + "/dem/" + name + ".osgb"))
                    return false;
            }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    osgDB::makeDirectory(dir);

    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->setName("scene");
    scene->addChild(transformOf("BuildingA", {
        {"Door [1234]", {0.f, 0.f, 0.f}, {6.f, 1.f, 6.f}, {0.8f, 0.2f, 0.2f, 1.f}},
        {"Wall [1002]", {9.f, 0.f, 0.f}, {2.f, 1.f, 2.f}, {0.2f, 0.8f, 0.2f, 1.f}},
        {"Slab [77]", {-9.f, 0.f, 0.f}, {2.f, 1.f, 2.f}, {0.2f, 0.2f, 0.8f, 1.f}},
    }));
    scene->addChild(transformOf("Annex", {{"Door [555]", {0.f, 0.f, 0.f}, {2.f, 1.f, 1.f}}},
                                osg::Matrix::translate(0.f, 0.f, 6.f)));

    bool ok = skyvue::test::writeNode(*scene, dir + "/building.osgt");
    ok = ok && writeText(dir + "/globe.earth", "<map name=\"test globe\" type=\"geocentric\"></map>\n");
    skyvue::test::globe::TileSetLayout tiles;
    tiles.everywhere = 2;
    tiles.deepest = 2;
    ok = ok && skyvue::test::globe::writeFixtureTileSet(dir + "/tiles", tiles);
    ok = ok && writeText(dir + "/terrain.earth", skyvue::test::globe::fixtureEarthFile(dir + "/tiles"));
    ok = ok && writeText(dir + "/remote.earth", skyvue::test::globe::fixtureEarthFile("tiles", "first_lod=\"1\""));
    ok = ok && writeText(dir + "/stalled.earth", skyvue::test::globe::fixtureEarthFile("stalled", "first_lod=\"1\""));
    skyvue::test::globe::TileSetLayout flat = tiles;
    flat.land = kFlatLand;
    flat.hills = 0.0f;
    flat.deepest = kFlatDeepest;
    flat.focusLon = kFlatLon;
    flat.focusLat = kFlatLat;
    flat.yellowDeepest = true;
    ok = ok && skyvue::test::globe::writeFixtureTileSet(dir + "/flat", flat);
    ok = ok && writeText(dir + "/flat.earth", skyvue::test::globe::fixtureEarthFile("flat"));
    ok = ok && writeQuadrantTiles(dir + "/quadrants");
    ok = ok && writeText(dir + "/quadrants.earth", skyvue::test::globe::fixtureEarthFile(dir + "/quadrants"));
    ok = ok && !skyvue::test::writeSampleBuilding(dir + "/paged").empty();
    skyvue::test::globe::TileSetLayout sized = tiles;
    sized.imageSize = 256;
    ok = ok && skyvue::test::globe::writeFixtureTileSet(dir + "/sized256", sized);
    ok = ok && writeText(dir + "/sized256.earth", skyvue::test::globe::fixtureEarthFile(dir + "/sized256"));
    sized.imageSizes = {257, 100, 65, 63, 67};
    ok = ok && skyvue::test::globe::writeFixtureTileSet(dir + "/sizedodd", sized);
    ok = ok && writeText(dir + "/sizedodd.earth", skyvue::test::globe::fixtureEarthFile(dir + "/sizedodd"));
    if (!ok) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

// script-fixtures OUTDIR: the files the script-object pages load.
//   building.osgt   a small scene: transform "BuildingA" with "Door [1234]" filling the middle of
//                   the home view, "Wall [1002]" and "Slab [77]" beside it; transform "Annex" with
//                   "Door [555]" above
//   globe.earth     an earth file naming a map
//   terrain.earth   an earth file over the folder tiles/: imagery and elevation of a small world (land east of
//                   the prime meridian, sea west of it)
//   remote.earth    the same world for serving over HTTP with the folder: tiles named relative to
//                   the earth file, eight root keys (level 1)
//   paged/          the cell-paged sample building
#include "support/GlobeTileSet.h"
#include "support/ModelFixtures.h"

#include <osg/MatrixTransform>
#include <osgDB/FileUtils>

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
    ok = ok && !skyvue::test::writeSampleBuilding(dir + "/paged").empty();
    if (!ok) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

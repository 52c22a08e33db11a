#pragma once

// Test models written with OSG's own API at test time: element geodes named with element
// ids, models carrying home-view values, and cell-paged models (a paged root with "ranges",
// one file per grid cell named "L%02d%+dX%+dY%+dZ", each cell an osg::LOD with "CenterList").
// The demo's sample building comes from the same code.

#include <osg/Geode>
#include <osg/Group>
#include <osg/PagedLOD>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/ref_ptr>

#include <optional>
#include <string>
#include <vector>

namespace skyvue::test {

// One building element: an axis-aligned box of one colour.
struct Element {
    std::string name;          // e.g. "Door [1234]" or "Basic Wall:Generic:1002"
    osg::Vec3 center;
    osg::Vec3 size{1.f, 1.f, 1.f};
    osg::Vec4 color{0.8f, 0.2f, 0.2f, 1.f};
};

// A geode named element.name holding one lit, coloured box geometry.
osg::ref_ptr<osg::Geode> makeElementGeode(const Element& element);

// A group holding one geode per element.
osg::ref_ptr<osg::Group> makeElementGroup(const std::vector<Element>& elements,
                                          const std::string& name = "model");

// Home-view user values; only the ones set are stored on the node.
struct HomeValues {
    std::optional<osg::Vec3d> homeEye, homeCenter, homeUp;   // "home_eye", "home_center", "home_up"
    std::optional<osg::Vec3d> center;                        // "center"
    std::optional<double> radius;                            // "radius"
};
void setHomeValues(osg::Node& node, const HomeValues& values);

// A model: the element group with the given home values on its root.
osg::ref_ptr<osg::Group> makeModel(const std::vector<Element>& elements, const HomeValues& home = {});

// Cell naming: "L03+1X-2Y+0Z" for level 3, cell (1, -2, 0).
std::string cellFileStem(int level, int x, int y, int z);

// Centre of a cell of the given size; cell 0 spans -size/2..+size/2 on each axis.
osg::Vec3 cellCenter(float size, int x, int y, int z);

// One cell file: an osg::LOD named with its cell name, one child per LOD range, each child a
// group of elements. Its "CenterList" holds one centre per range (the cell centre) unless
// centerListText overrides it; nameOverride renames the cell root.
struct Cell {
    int level = 0;
    int x = 0, y = 0, z = 0;
    std::vector<Element> elements;                 // shown in every range
    std::vector<std::pair<float, float>> lodRanges{{0.f, 1e30f}};
    std::optional<std::string> centerListText;
    std::optional<std::string> nameOverride;
};

struct PagedModel {
    std::vector<float> cellSizes;                  // written as "ranges", one per level
    std::optional<std::string> rangesText;         // overrides the "ranges" text when set
    std::vector<Cell> cells;
    std::string extension = "osgb";                // cell file format (osgb or osgt)
    osg::Vec3 boundCenter;                         // root bound (user-defined centre)
    float boundRadius = -1.f;                      // < 0: computed from the cells
    HomeValues home;
};

// Writes every cell file into dir (created if missing) and returns the paged root in memory:
// file names relative ("L00+0X+0Y+0Z.osgb"), database path dir with a trailing '/', string
// user value "ranges". Returns null when a cell file cannot be written.
osg::ref_ptr<osg::PagedLOD> writeCellPagedModel(const std::string& dir, const PagedModel& model);

// Writes any node through osgDB (format from the extension: .osgb, .osgt, ...).
// A paged root is written without its database path so that it reads back relative to its
// own folder.
bool writeNode(const osg::Node& node, const std::string& path);

// A regular grid of cells for paging tests and benchmarks: nx*ny*nz cells at level 0 of the
// given size, centred on the origin, each holding one small coloured box at its centre named
// "Cell Box [id]".
PagedModel makeCellGrid(float cellSize, int nx, int ny, int nz);

// A small building: a few storeys of walls, doors and slabs with element ids, cell-paged at
// two levels. Writes its cells and "building.osgb" into dir; returns that root's path, or an
// empty text on failure.
std::string writeSampleBuilding(const std::string& dir);

}  // namespace skyvue::test

/*
 * Builds test scenes of coloured boxes and writes cell-paged models to disk. Each Element becomes
 * a box geode, and elements are collected under a named Group; makeModel also stores home values
 * as user values on that group. writeCellPagedModel takes a PagedModel description, writes one LOD
 * file per cell and returns a PagedLOD root that names those files relative to its database path.
 * writeNode saves such a root without that path, and makeCellGrid and writeSampleBuilding produce
 * the PagedModel descriptions that go into writeCellPagedModel.
 */
#include "support/ModelFixtures.h"

#include <osg/Geometry>
#include <osg/LOD>
#include <osg/Material>
#include <osg/ValueObject>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace skyvue::test {

namespace {

// Builds 24 vertices and 36 indices by scaling the unit-cube corners of each face by half the
// size, then moving them to center.
osg::ref_ptr<osg::Geometry> makeBoxGeometry(const osg::Vec3& center, const osg::Vec3& size,
                                            const osg::Vec4& color)
{
    // Six faces, four corners each, so every face carries its own normal.
    static const float faces[6][4][3] = {
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},       // +x
        {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}},   // -x
        {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}},       // +y
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},   // -y
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},       // +z
        {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},   // -z
    };
    static const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                        {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normalArray = new osg::Vec3Array;
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    // For example, size (2,4,6) at the origin puts the corners at ±1, ±2 and ±3.
    const osg::Vec3 half = size * 0.5f;
    for (int f = 0; f < 6; ++f) {
        // Index of this face's first corner: 0, 4, … 20, so every index fits in an unsigned short.
        const unsigned short base = static_cast<unsigned short>(vertices->size());
        for (int c = 0; c < 4; ++c) {
            vertices->push_back(center + osg::Vec3(faces[f][c][0] * half.x(), faces[f][c][1] * half.y(),
                                                   faces[f][c][2] * half.z()));
            normalArray->push_back(osg::Vec3(normals[f][0], normals[f][1], normals[f][2]));
        }
        // Splits the face's quad into triangles 0-1-2 and 0-2-3, along the diagonal from corner 0
        // to corner 2.
        for (unsigned short i : {0, 1, 2, 0, 2, 3})
            triangles->push_back(base + i);
    }
    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    colors->push_back(color);

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    geometry->setNormalArray(normalArray, osg::Array::BIND_PER_VERTEX);
    // One colour for the whole box.
    geometry->setColorArray(colors, osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(triangles);
    return geometry;
}

// Each value prints with six decimals and a trailing ';', so {16, 64} gives "16.000000;64.000000;"
// and an empty vector gives "".
std::string joinFloats(const std::vector<float>& values)
{
    std::string text;
    char item[64];
    for (float v : values) {
        std::snprintf(item, sizeof(item), "%f;", v);
        text += item;
    }
    return text;
}

}  // namespace

osg::ref_ptr<osg::Geode> makeElementGeode(const Element& element)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(element.name);
    geode->addDrawable(makeBoxGeometry(element.center, element.size, element.color));
    // The vertex colour drives the lit colour, so pixels show the element's colour.
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
    geode->getOrCreateStateSet()->setAttributeAndModes(material);
    return geode;
}

osg::ref_ptr<osg::Group> makeElementGroup(const std::vector<Element>& elements, const std::string& name)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(name);
    for (const Element& e : elements)
        group->addChild(makeElementGeode(e));
    return group;
}

// Writes only the values that are set; a user value the node already has under a name whose field
// is unset stays as it was.
void setHomeValues(osg::Node& node, const HomeValues& values)
{
    if (values.homeEye) node.setUserValue("home_eye", *values.homeEye);
    if (values.homeCenter) node.setUserValue("home_center", *values.homeCenter);
    if (values.homeUp) node.setUserValue("home_up", *values.homeUp);
    if (values.center) node.setUserValue("center", *values.center);
    if (values.radius) node.setUserValue("radius", *values.radius);
}

osg::ref_ptr<osg::Group> makeModel(const std::vector<Element>& elements, const HomeValues& home)
{
    osg::ref_ptr<osg::Group> model = makeElementGroup(elements);
    setHomeValues(*model, home);
    return model;
}

// %+d always writes the sign and %02d pads the level, so level 0 at (-1, 2, 0) gives
// "L00-1X+2Y+0Z".
std::string cellFileStem(int level, int x, int y, int z)
{
    char name[128];
    std::snprintf(name, sizeof(name), "L%02d%+dX%+dY%+dZ", level, x, y, z);
    return name;
}

// Cell (0,0,0) is centred on the origin, and its neighbours are centred one size further along
// each axis.
osg::Vec3 cellCenter(float size, int x, int y, int z)
{
    return osg::Vec3(x * size, y * size, z * size);
}

osg::ref_ptr<osg::PagedLOD> writeCellPagedModel(const std::string& dir, const PagedModel& model)
{
    // If the folder cannot be made, the first cell write below fails and the function returns
    // nullptr.
    osgDB::makeDirectory(dir);
    // Non-empty folders get a trailing '/', so the database path plus a cell file name forms the
    // file's path.
    const std::string folder = (dir.empty() || dir.back() == '/') ? dir : dir + "/";

    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    root->setName("paged model");
    root->setDatabasePath(folder);
    // rangesText, when set, replaces the text joined from cellSizes.
    root->setUserValue("ranges", model.rangesText ? *model.rangesText : joinFloats(model.cellSizes));
    setHomeValues(*root, model.home);

    osg::BoundingSphere bound;
    unsigned int slot = 0;
    for (const Cell& cell : model.cells) {
        const std::string stem = cellFileStem(cell.level, cell.x, cell.y, cell.z);
        // A cell whose level has no entry in cellSizes uses size 1.
        const float size = cell.level < static_cast<int>(model.cellSizes.size())
                               ? model.cellSizes[cell.level] : 1.f;
        const osg::Vec3 centre = cellCenter(size, cell.x, cell.y, cell.z);

        osg::ref_ptr<osg::LOD> lod = new osg::LOD;
        lod->setName(cell.nameOverride ? *cell.nameOverride : stem);
        std::ostringstream centres;
        // Adds one child per LOD range, each a new group of the same elements, and one centre per
        // child to CenterList, so two ranges list the centre twice.
        for (const auto& range : cell.lodRanges) {
            lod->addChild(makeElementGroup(cell.elements, stem), range.first, range.second);
            char item[128];
            std::snprintf(item, sizeof(item), "%f,%f,%f;", centre.x(), centre.y(), centre.z());
            centres << item;
        }
        lod->setUserValue("CenterList", cell.centerListText ? *cell.centerListText : centres.str());

        const std::string fileName = stem + "." + model.extension;
        // The first failed write ends the build; the cell files already written stay on disk.
        if (!osgDB::writeNodeFile(*lod, folder + fileName))
            return nullptr;
        root->setFileName(slot, fileName);
        // The range 0 to 1e30 makes every cell file wanted at any distance; which child shows is
        // decided by the LOD inside each file.
        root->setRange(slot, 0.f, 1e30f);
        ++slot;

        // 0.87 is just above half of the cube's diagonal (√3/2 ≈ 0.866), so each sphere encloses
        // its cell; a 16 m cell gives 13.92.
        bound.expandBy(osg::BoundingSphere(centre, size * 0.87f));
    }
    // The root has no children until cells arrive: its bound must cover the whole model
    // or it would be culled before it can ask for them.
    root->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    // A negative boundRadius means the bound is taken from the cells.
    if (model.boundRadius >= 0.f) {
        root->setCenter(model.boundCenter);
        root->setRadius(model.boundRadius);
    } else {
        // With no cells, the bound falls back to the origin with radius 1.
        root->setCenter(bound.valid() ? bound.center() : osg::Vec3());
        root->setRadius(bound.valid() ? bound.radius() : 1.f);
    }
    return root;
}

bool writeNode(const osg::Node& node, const std::string& path)
{
    // A shallow copy keeps the caller's root untouched; only the copy is written without the
    // database path, so the saved file names its cells by name alone.
    if (const auto* paged = dynamic_cast<const osg::PagedLOD*>(&node)) {
        if (!paged->getDatabasePath().empty()) {
            osg::ref_ptr<osg::PagedLOD> copy = new osg::PagedLOD(*paged, osg::CopyOp::SHALLOW_COPY);
            copy->setDatabasePath("");
            return osgDB::writeNodeFile(*copy, path);
        }
    }
    return osgDB::writeNodeFile(node, path);
}

// Each axis runs from -n/2 to n - n/2 - 1: n = 3 gives -1, 0, 1, n = 4 gives -2 … 1, and n = 0
// gives no cells.
PagedModel makeCellGrid(float cellSize, int nx, int ny, int nz)
{
    PagedModel model;
    model.cellSizes = {cellSize};
    int id = 1;
    for (int x = -nx / 2; x < nx - nx / 2; ++x)
        for (int y = -ny / 2; y < ny - ny / 2; ++y)
            for (int z = -nz / 2; z < nz - nz / 2; ++z) {
                Cell cell;
                cell.x = x;
                cell.y = y;
                cell.z = z;
                // id counts across the whole grid, so the colour cycles through seven hues; each
                // box's edge is 0.3 of the cell size.
                const float hue = static_cast<float>(id % 7) / 7.f;
                cell.elements.push_back({"Cell Box [" + std::to_string(id++) + "]",
                                         cellCenter(cellSize, x, y, z),
                                         osg::Vec3(1.f, 1.f, 1.f) * (cellSize * 0.3f),
                                         osg::Vec4(0.3f + 0.7f * hue, 0.5f, 1.f - 0.7f * hue, 1.f)});
                model.cells.push_back(std::move(cell));
            }
    return model;
}

std::string writeSampleBuilding(const std::string& dir)
{
    // A 20 m x 12 m building of three 3.5 m storeys, cell-paged at 16 m (level 0) with a
    // coarse 64 m level (level 1) holding the whole building, so that it shows from afar while
    // the fine cells page in near the eye.
    const float cell0 = 16.f, cell1 = 64.f;
    const float storey = 3.5f, lenX = 20.f, lenY = 12.f, wall = 0.25f;
    const osg::Vec4 wallColour(0.85f, 0.82f, 0.75f, 1.f), doorColour(0.55f, 0.35f, 0.2f, 1.f),
        slabColour(0.6f, 0.6f, 0.65f, 1.f);

    std::vector<Element> elements, slabs;
    int id = 1000;
    // Each storey adds a slab, four walls and two doors, seven ids from 1000 upward.
    for (int s = 0; s < 3; ++s) {
        const float z0 = s * storey;
        // A 0.3 m slab centred 0.15 m below z0, so its top is level with the storey's floor.
        slabs.push_back({"Floor:Generic 300mm:" + std::to_string(id++), osg::Vec3(0, 0, z0 - 0.15f),
                         osg::Vec3(lenX, lenY, 0.3f), slabColour});
        const float hx = lenX / 2, hy = lenY / 2, zc = z0 + storey / 2;
        elements.push_back({"Basic Wall:Generic:" + std::to_string(id++), osg::Vec3(0, -hy, zc),
                            osg::Vec3(lenX, wall, storey), wallColour});
        elements.push_back({"Basic Wall:Generic:" + std::to_string(id++), osg::Vec3(0, hy, zc),
                            osg::Vec3(lenX, wall, storey), wallColour});
        elements.push_back({"Basic Wall:Generic:" + std::to_string(id++), osg::Vec3(-hx, 0, zc),
                            osg::Vec3(wall, lenY, storey), wallColour});
        elements.push_back({"Basic Wall:Generic:" + std::to_string(id++), osg::Vec3(hx, 0, zc),
                            osg::Vec3(wall, lenY, storey), wallColour});
        // Doors stand one wall thickness outside the -y wall's centre line, with their bottoms at
        // z0 (centre 1.05 m, height 2.1 m).
        for (float x : {-5.f, 5.f})
            elements.push_back({"Door [" + std::to_string(id++) + "]",
                                osg::Vec3(x, -hy - wall, z0 + 1.05f), osg::Vec3(0.9f, 0.1f, 2.1f),
                                doorColour});
    }

    PagedModel model;
    model.cellSizes = {cell0, cell1};
    // Level 0: every element goes to the cell that holds its centre.
    auto index = [](float v, float s) {
        const float h = s / 2;
        const float a = std::fabs(v);
        const int i = a <= h ? 0 : static_cast<int>((a - h) / s + 1);
        return v < 0 ? -i : i;
    };
    std::vector<Cell> cells;
    // Slabs go after the walls and doors, so both the fine cells and the coarse cell list them
    // last.
    elements.insert(elements.end(), slabs.begin(), slabs.end());
    for (const Element& e : elements) {
        const int x = index(e.center.x(), cell0), y = index(e.center.y(), cell0),
                  z = index(e.center.z(), cell0);
        Cell* target = nullptr;
        for (Cell& c : cells)
            if (c.x == x && c.y == y && c.z == z) target = &c;
        if (!target) {
            cells.push_back(Cell{});
            // The pointer is taken after push_back and used before the next one, so growing the
            // vector never leaves it dangling.
            target = &cells.back();
            target->x = x;
            target->y = y;
            target->z = z;
        }
        target->elements.push_back(e);
    }
    // The level-1 cell at (0,0,0) has a 64 m size and is centred on the origin, so it holds the
    // whole building.
    Cell coarse;
    coarse.level = 1;
    coarse.elements = elements;
    cells.push_back(coarse);
    model.cells = cells;
    // A fixed bound at mid-height (5.25 m) with radius 20 covers the 20 × 12 × 10.5 m building,
    // whose half-diagonal is about 12.8 m.
    model.boundCenter = osg::Vec3(0, 0, storey * 1.5f);
    model.boundRadius = 20.f;
    model.home.center = osg::Vec3d(0, 0, storey * 1.5);
    model.home.radius = 20.0;
    model.home.homeEye = osg::Vec3d(-30, -45, 25);
    model.home.homeCenter = osg::Vec3d(0, 0, storey * 1.5);
    model.home.homeUp = osg::Vec3d(0, 0, 1);

    // The root is saved as building.osgb beside the cell files; a failed write of any file gives
    // an empty string.
    osg::ref_ptr<osg::PagedLOD> root = writeCellPagedModel(dir, model);
    if (!root)
        return {};
    const std::string folder = (dir.empty() || dir.back() == '/') ? dir : dir + "/";
    const std::string path = folder + "building.osgb";
    return writeNode(*root, path) ? path : std::string();
}

}  // namespace skyvue::test

#pragma once

#include "engine/Room.h"

#include <osg/PagedLOD>
#include <osg/observer_ptr>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Cell paging of large models. The model's root is a paged node with one file per cubic grid
// cell ("L%02d%+dX%+dY%+dZ": level, then signed x, y, z cell indices) and a "ranges" text
// giving the cell size of each level. RoomKeeper replaces that root: in each cull traversal it
// finds, per level, the cell that holds the eye, draws the loaded cells of its 3x3x3
// neighbourhood and asks the database pager for the missing ones, the eye's own cell first.
// Loaded cells become Rooms.

// Levels 0 to kMaxPagedLevel are paged; cells of other levels are never requested or drawn.
constexpr int kMaxPagedLevel = 11;
// A loaded cell goes once it has not been drawn for this long and this many frames.
constexpr double kCellExpiryTime = 3.0;
constexpr unsigned int kCellExpiryFrames = 180;
// Request priorities: the eye's own cell, and its neighbours.
constexpr float kOwnCellPriority = 1.0f;
constexpr float kNeighbourCellPriority = 0.5f;

// "10;20.5;" -> {10, 20.5}. Every item ending in ';' must start with a number; text after the
// last ';' is ignored. On a malformed item the list is emptied and false returned.
bool parseRanges(const std::string& text, std::vector<float>& ranges);

// "x,y,z;x,y,z;" -> centres, with the same rules as parseRanges.
bool parseCenterList(const std::string& text, std::vector<osg::Vec3f>& centres);

// The cell name of a cell: cellName(3, 1, -2, 0) is "L03+1X-2Y+0Z".
std::string cellName(int level, int x, int y, int z);

// Index along one axis of the cell holding coordinate v, for cells of the given size: 0 for
// the cell centred on 0 (spanning -size/2..+size/2), then +-1, +-2 outwards. False, and no
// index, for a size that is not a positive finite number, a non-finite v, or an index that
// does not fit an int with room for the neighbours.
bool axisCellIndex(double v, float size, int& index);

// The level of a cell file from its name part: the number in characters 2 and 3.
int cellLevelOf(const std::string& namePart);

// Level and grid position of a cell, read back from its name. False for names that are not
// exactly as cellName writes them (so "L3+1X..." or "L03+01X..." are not cell names).
struct CellKey {
    int level = 0;
    int x = 0, y = 0, z = 0;
};
bool parseCellName(const std::string& name, CellKey& key);

class RoomKeeper : public osg::PagedLOD {
public:
    explicit RoomKeeper(const osg::PagedLOD& plod, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    void traverse(osg::NodeVisitor& nv) override;
    bool removeExpiredChildren(double expiryTime, unsigned int expiryFrame,
                               osg::NodeList& removedChildren) override;

    // Reads "ranges" and the cell names of the file names. False when "ranges" is missing,
    // not a text or malformed (the malformed text is printed to standard output).
    bool readPagingData();

    // Turns child i into a Room when it is an osg::LOD (not yet a Room) carrying "CenterList";
    // the Room replaces it in place. Returns the new Room, or null.
    Room* convertToRoom(unsigned int childIndex);

    // Cell indices of the cell at the given level that holds the point; false for a level
    // outside 0..kMaxPagedLevel, a level without a usable cell size, or a non-finite point.
    bool cellIndexOf(const osg::Vec3& point, int level, int& x, int& y, int& z) const;

    // Index of the file of a cell: the first file whose name part is the cell name; -1 when
    // none is (the cell index is searched, never the file names).
    int findFileIndex(const std::string& cellName) const;

    // Asks the visitor's request handler for the file at fileIndex (unless external paging is
    // disabled or the visitor has no handler).
    void requestCell(int fileIndex, float priority, osg::NodeVisitor& nv);

    // The cells named by the file names, and the loaded ones among them.
    size_t numCells() const { return _cells.size(); }
    bool hasCell(const std::string& name) const { return findFileIndex(name) >= 0; }
    // The loaded cell of that name, or null.
    osg::ref_ptr<osg::Node> roomOf(const std::string& name) const;
    std::vector<osg::ref_ptr<osg::Node>> loadedCells() const;

    // Heap bytes held by the cell index (cell table, request slots, loaded cells), for
    // measuring what the index costs per cell.
    size_t indexBytes() const;

    const std::set<int>& levels() const { return _levels; }
    const std::vector<float>& ranges() const { return _ranges; }

protected:
    ~RoomKeeper() override;

private:
    // One entry per cell name among the file names, sorted by cell, first file of each name.
    struct CellEntry {
        int32_t x, y, z;
        int32_t level;
        uint32_t file;
    };
    // The pager files each merged child under the slot numbered like the child, not under the
    // file it came from: it clears that slot's request and stamps that slot. The keeper keeps
    // its own draw stamp per loaded cell, and its own request slot per file, so that a cell is
    // neither asked for twice nor kept alive by a neighbour's arrival.
    struct LoadedCell {
        osg::observer_ptr<osg::Node> room;
        double time = 0.0;
        unsigned int frame = 0;
    };

    int fileOf(const CellKey& key) const;
    // The live cell loaded from the file, or null (dropping an entry whose cell has gone).
    osg::ref_ptr<osg::Node> liveCell(int fileIndex);
    void stampCell(int fileIndex, const osg::FrameStamp& stamp);

    std::set<int> _levels;
    std::vector<float> _ranges;
    std::vector<CellEntry> _cells;
    std::unordered_map<uint32_t, LoadedCell> _loaded;
    std::vector<osg::ref_ptr<osg::Referenced>> _requests;
};

// The cell-paged form of a model root: a new RoomKeeper for a paged node with a valid
// "ranges" text, else null.
osg::ref_ptr<RoomKeeper> makeRoomKeeper(osg::Node* node);

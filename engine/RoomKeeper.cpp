/*
 * Indexes the grid cells named by a paged root's file names and pages them around the eye.
 * makeRoomKeeper copies the root into a RoomKeeper and calls readPagingData, which parses the
 * "ranges" cell sizes and builds a sorted table from cell keys to file indices. Each traversal
 * converts freshly merged LOD children into Rooms registered by weak pointer in _loaded, visits
 * the live cells of each level's 3x3x3 neighbourhood and requests the rest. stampCell records draw
 * times that removeExpiredChildren compares with the pager's expiry time and frame.
 */
#include "engine/RoomKeeper.h"

#include <osg/Notify>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tuple>
#include <algorithm>

namespace {

// Calls read(item) for every ';'-terminated item of text; stops at the first refusal.
template <typename Read>
bool forEachItem(const std::string& text, Read read)
{
    // Text after the last ';' yields no item, and empty text never calls read and returns true. An
    // empty item, as in the middle of "1;;2;", is passed to read as an empty string.
    size_t start = 0;
    for (size_t end = text.find(';'); end != std::string::npos; end = text.find(';', start)) {
        if (!read(text.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool parseRanges(const std::string& text, std::vector<float>& ranges)
{
    ranges.clear();
    const bool ok = forEachItem(text, [&](const std::string& item) {
        float value = 0.f;
        // sscanf skips leading blanks and ignores whatever follows the number, so "10abc" reads as
        // 10, while an empty item fails.
        if (std::sscanf(item.c_str(), "%f", &value) != 1)
            return false;
        ranges.push_back(value);
        return true;
    });
    // On failure the list is always returned empty, never partly filled.
    if (!ok)
        ranges.clear();
    return ok;
}

bool parseCenterList(const std::string& text, std::vector<osg::Vec3f>& centres)
{
    centres.clear();
    const bool ok = forEachItem(text, [&](const std::string& item) {
        float x = 0.f, y = 0.f, z = 0.f;
        // All three comma-separated numbers must read, so an item of "1,2" fails the whole list.
        if (std::sscanf(item.c_str(), "%f,%f,%f", &x, &y, &z) != 3)
            return false;
        centres.emplace_back(x, y, z);
        return true;
    });
    if (!ok)
        centres.clear();
    return ok;
}

std::string cellName(int level, int x, int y, int z)
{
    char name[128];
    // %+d writes a sign even for zero, as "+0", which parseCellName requires. 128 characters hold
    // any four ints.
    std::snprintf(name, sizeof(name), "L%02d%+dX%+dY%+dZ", level, x, y, z);
    return name;
}

bool axisCellIndex(double v, float size, int& index)
{
    if (!std::isfinite(size) || size <= 0.f || !std::isfinite(v))
        return false;
    const double half = size / 2.0;  // exact even for the smallest cell sizes
    const double a = std::fabs(v);
    double cells = 0.0;
    // Cell 0 spans -half..+half inclusive. With size 10, v = 5.1 gives floor(1.01) = 1, and v = 15
    // gives floor(2) = 2, so an outer boundary belongs to the outer cell.
    if (a > half)
        cells = std::floor((a - half) / size + 1.0);
    // The neighbours one cell further out must still be ints.
    if (!(cells < static_cast<double>(INT_MAX - 1)))
        return false;
    index = static_cast<int>(cells);
    // With size 10, v = -12 gives floor(1.7) = 1, negated to -1.
    if (v < 0)
        index = -index;
    return true;
}

int cellLevelOf(const std::string& namePart)
{
    // atoi of characters 1 and 2: "L05abc" gives 5, and non-digits there give 0. readPagingData
    // skips empty names, for which substr(1, 2) would throw std::out_of_range.
    return std::atoi(namePart.substr(1, 2).c_str());
}

namespace {

// Reads "+12" or "-3" as cellName's "%+d" writes them: a sign, then digits without leading
// zeros, and no "-0".
bool readSigned(std::string_view text, size_t& at, int& value)
{
    // A sign is required, so "12" is refused.
    if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
        return false;
    const bool negative = text[at++] == '-';
    const size_t first = at;
    long long v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        v = v * 10 + (text[at++] - '0');
        // More than ten digits is refused early, which also keeps v far from overflowing a long
        // long.
        if (at - first > 10)
            return false;
    }
    // Refuses a bare sign, leading zeros such as "+01", and "-0", so each cell has exactly one
    // accepted spelling.
    if (at == first || (text[first] == '0' && at - first > 1) || (negative && v == 0))
        return false;
    v = negative ? -v : v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool parseCellName(std::string_view name, CellKey& key)
{
    auto digit = [&](size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
    if (name.size() < 3 || name[0] != 'L' || !digit(1) || !digit(2))
        return false;
    // Exactly two level digits, so levels run from 0 to 99.
    key.level = (name[1] - '0') * 10 + (name[2] - '0');
    size_t at = 3;
    int* axes[] = {&key.x, &key.y, &key.z};
    const char marks[] = {'X', 'Y', 'Z'};
    // Each axis is a signed number followed by its letter, in the order X, Y, Z: "L03+1X-2Y+0Z"
    // gives level 3, x 1, y -2, z 0.
    for (int a = 0; a < 3; ++a) {
        if (!readSigned(name, at, *axes[a]) || at >= name.size() || name[at] != marks[a])
            return false;
        ++at;
    }
    // Any trailing characters make the name invalid.
    return at == name.size();
}

// The name part of a file name: no folder, nothing from the first '.' on.
std::string_view namePartOf(const std::string& file)
{
    // Both separators count, so "a\b/L03+1X-2Y+0Z.osgb" gives "L03+1X-2Y+0Z", and a name beginning
    // with '.' gives an empty part. The view points into file, which must outlive it.
    const size_t slash = file.find_last_of("/\\");
    std::string_view simple(file);
    if (slash != std::string::npos)
        simple.remove_prefix(slash + 1);
    return simple.substr(0, simple.find('.'));
}

}  // namespace

bool parseCellName(const std::string& name, CellKey& key)
{
    return parseCellName(std::string_view(name), key);
}

RoomKeeper::RoomKeeper(const osg::PagedLOD& plod, const osg::CopyOp& copyop) : osg::PagedLOD(plod, copyop) {}

RoomKeeper::~RoomKeeper() = default;

bool RoomKeeper::readPagingData()
{
    std::string text;
    // Fails when "ranges" is absent or not stored as a string, leaving the cell table untouched.
    if (!getUserValue("ranges", text))
        return false;
    if (!parseRanges(text, _ranges)) {
        std::printf("read center error: %s\n", text.c_str());
        return false;
    }
    // Cleared so that a second call rebuilds the index from scratch.
    _levels.clear();
    _cells.clear();
    _loaded.clear();
    _cells.reserve(getNumFileNames());
    // Two level digits bound levels to 0..99, so 100 flags cover every level and spare a set
    // insertion per file.
    std::vector<bool> levelSeen(100, false);
    for (unsigned int i = 0; i < getNumFileNames(); ++i) {
        const std::string_view name = namePartOf(getFileName(i));
        // A file without a name part counts as neither a cell nor a level.
        if (name.empty())
            continue;
        CellKey key;
        if (parseCellName(name, key)) {
            _cells.push_back(CellEntry{key.x, key.y, key.z, key.level, i});
            if (!levelSeen[key.level]) {
                levelSeen[key.level] = true;
                _levels.insert(key.level);
            }
        } else {
            // Not a cell name: never requested nor drawn, but its level still counts.
            _levels.insert(cellLevelOf(std::string(name)));
        }
    }
    // Sorted by cell, and for each cell its first file only.
    auto order = [](const CellEntry& a, const CellEntry& b) {
        // The file index as the last key puts the lowest-numbered file first among duplicates.
        return std::tie(a.level, a.x, a.y, a.z, a.file) < std::tie(b.level, b.x, b.y, b.z, b.file);
    };
    if (!std::is_sorted(_cells.begin(), _cells.end(), order))
        std::stable_sort(_cells.begin(), _cells.end(), order);  // files come in long sorted runs
    // unique keeps the first entry of each run of equal keys, so fileOf resolves a duplicated cell
    // to its lowest file index.
    _cells.erase(std::unique(_cells.begin(), _cells.end(),
                             [](const CellEntry& a, const CellEntry& b) {
                                 return a.level == b.level && a.x == b.x && a.y == b.y && a.z == b.z;
                             }),
                 _cells.end());
    _cells.shrink_to_fit();
    // One empty request slot per file, indexed like _perRangeDataList. requestCell hands that slot
    // to the pager.
    _requests.assign(getNumFileNames(), nullptr);
    return true;
}

int RoomKeeper::fileOf(const CellKey& key) const
{
    // The comparator below ignores the probe's file field.
    const CellEntry probe{key.x, key.y, key.z, key.level, 0};
    // The binary search relies on readPagingData's sort. A cell absent from the table gives -1.
    auto it = std::lower_bound(_cells.begin(), _cells.end(), probe, [](const CellEntry& a, const CellEntry& b) {
        return std::tie(a.level, a.x, a.y, a.z) < std::tie(b.level, b.x, b.y, b.z);
    });
    if (it == _cells.end() || it->level != key.level || it->x != key.x || it->y != key.y || it->z != key.z)
        return -1;
    return static_cast<int>(it->file);
}

int RoomKeeper::findFileIndex(const std::string& name) const
{
    CellKey key;
    // Names that are not exactly in cellName form are refused before any search.
    return parseCellName(name, key) ? fileOf(key) : -1;
}

osg::ref_ptr<osg::Node> RoomKeeper::roomOf(const std::string& name) const
{
    osg::ref_ptr<osg::Node> cell;
    const int file = findFileIndex(name);
    auto it = file >= 0 ? _loaded.find(static_cast<uint32_t>(file)) : _loaded.end();
    // Unlike liveCell, this is const and leaves an entry whose Room has died in place.
    if (it != _loaded.end())
        it->second.room.lock(cell);
    return cell;
}

std::vector<osg::ref_ptr<osg::Node>> RoomKeeper::loadedCells() const
{
    std::vector<osg::ref_ptr<osg::Node>> cells;
    for (const auto& entry : _loaded) {
        osg::ref_ptr<osg::Node> cell;
        // Cells whose Room has already been deleted are skipped. The order follows the hash map
        // and is unspecified.
        if (entry.second.room.lock(cell))
            cells.push_back(cell);
    }
    return cells;
}

size_t RoomKeeper::indexBytes() const
{
    // Each loaded cell is a hash node (entry and next pointer) plus the observer's shared set.
    const size_t perLoaded = sizeof(std::pair<const uint32_t, LoadedCell>) + sizeof(void*) + 64;
    // Capacities rather than sizes are used, so reserved but unused space is counted.
    return _cells.capacity() * sizeof(CellEntry) + _requests.capacity() * sizeof(_requests[0])
           + _loaded.bucket_count() * sizeof(void*) + _loaded.size() * perLoaded;
}

osg::ref_ptr<osg::Node> RoomKeeper::liveCell(int fileIndex)
{
    osg::ref_ptr<osg::Node> cell;
    auto it = _loaded.find(static_cast<uint32_t>(fileIndex));
    // A dead entry is erased, so the file counts as unloaded and traverse requests it again.
    if (it != _loaded.end() && !it->second.room.lock(cell))
        _loaded.erase(it);
    return cell;
}

bool RoomKeeper::cellIndexOf(const osg::Vec3& point, int level, int& x, int& y, int& z) const
{
    // The level indexes _ranges, so a ranges list shorter than the levels leaves the deeper levels
    // unpaged.
    if (level < 0 || level > kMaxPagedLevel || level >= static_cast<int>(_ranges.size()))
        return false;
    const float size = _ranges[level];
    int ix, iy, iz;
    if (!axisCellIndex(point.x(), size, ix) || !axisCellIndex(point.y(), size, iy) ||
        !axisCellIndex(point.z(), size, iz))
        return false;
    // The outputs are written only when all three axes succeed.
    x = ix;
    y = iy;
    z = iz;
    return true;
}

Room* RoomKeeper::convertToRoom(unsigned int childIndex)
{
    // Out-of-range indices, non-LOD children and children already converted all give null, so
    // traverse can call this for every child on every pass.
    if (childIndex >= getNumChildren())
        return nullptr;
    auto* lod = dynamic_cast<osg::LOD*>(getChild(childIndex));
    if (!lod || dynamic_cast<Room*>(lod))
        return nullptr;
    std::string centres;
    // An LOD without "CenterList" is left as it is and never registered.
    if (!lod->getUserValue("CenterList", centres))
        return nullptr;
    // The Room is a shallow copy that shares the LOD's children and copies its ranges.
    osg::ref_ptr<Room> room = new Room(*lod);
    // On a bad list the Room is released here and the plain LOD keeps its place.
    if (!parseCenterList(centres, room->centres())) {
        OSG_WARN << "read center error: " << centres << std::endl;
        return nullptr;
    }
    const int file = findFileIndex(lod->getName());
    // A file whose earlier Room is still alive keeps that Room registered.
    if (file >= 0 && !liveCell(file))
        _loaded[static_cast<uint32_t>(file)] = LoadedCell{room.get()};
    // A cell of an unknown name, or a second copy of a loaded one, stays unregistered:
    // never drawn, and gone at the next expiry pass.
    setChild(childIndex, room.get());
    return room.get();
}

void RoomKeeper::stampCell(int fileIndex, const osg::FrameStamp& stamp)
{
    auto it = _loaded.find(static_cast<uint32_t>(fileIndex));
    if (it != _loaded.end()) {
        // The keeper's own draw stamp, read by removeExpiredChildren.
        it->second.time = stamp.getReferenceTime();
        it->second.frame = stamp.getFrameNumber();
    }
    // The base class's per-file stamps and minimum expiry values are set too.
    // removeExpiredChildren reads those minimums back for this file.
    setTimeStamp(fileIndex, stamp.getReferenceTime());
    setFrameNumber(fileIndex, stamp.getFrameNumber());
    setMinimumExpiryTime(fileIndex, static_cast<float>(kCellExpiryTime));
    setMinimumExpiryFrames(fileIndex, kCellExpiryFrames);
}

void RoomKeeper::requestCell(int fileIndex, float priority, osg::NodeVisitor& nv)
{
    // Indices outside the file list, such as a failed lookup's -1, are ignored.
    if (_disableExternalChildrenPaging || fileIndex < 0 || fileIndex >= static_cast<int>(_requests.size()))
        return;
    osg::NodeVisitor::DatabaseRequestHandler* handler = nv.getDatabaseRequestHandler();
    if (!handler)
        return;
    const PerRangeData& data = _perRangeDataList[fileIndex];
    // With offset 0 and scale 1, the eye's own cell is requested at 1.0 and a neighbour at 0.5.
    const float finalPriority = data._priorityOffset + priority * data._priorityScale;
    // The file's request slot is passed by reference, so the handler records its request there and
    // a repeat call for the same file reuses that request.
    handler->requestNodeFile(_databasePath + data._filename, nv.getNodePath(), finalPriority,
                             nv.getFrameStamp(), _requests[fileIndex], _databaseOptions.get());
}

void RoomKeeper::traverse(osg::NodeVisitor& nv)
{
    const osg::FrameStamp* frameStamp = nv.getFrameStamp();
    const bool cull = nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR;
    // As in osg::PagedLOD, only cull traversals update the frame of the last traversal.
    if (frameStamp && cull)
        setFrameNumberOfLastTraversal(frameStamp->getFrameNumber());

    if (!choosesActiveChildren(*this, nv))
        return;

    // Children merged by the pager since the last pass are plain LODs. They become Rooms here
    // before any cell is drawn.
    for (unsigned int i = 0; i < getNumChildren(); ++i) {
        Room* room = convertToRoom(i);
        // A cell that has just paged in counts as drawn now, so it is not expired before
        // the cull traversal had a chance to draw it.
        if (room && frameStamp) {
            const int file = findFileIndex(room->getName());
            if (file >= 0)
                stampCell(file, *frameStamp);
        }
    }

    const osg::Vec3 eye = nv.getViewPoint();
    // With a cell size of 10 at a level, an eye at (4, 12, -6) lies in cell (0, 1, -1), so keys
    // from (-1, 0, -2) to (1, 2, 0) are visited.
    for (int level : _levels) {
        int cx, cy, cz;
        if (!cellIndexOf(eye, level, cx, cy, cz))
            continue;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    // Keys without a file, such as cells beyond the model's edge, are skipped.
                    const int file = fileOf(CellKey{level, cx + dx, cy + dy, cz + dz});
                    if (file < 0)
                        continue;
                    if (osg::ref_ptr<osg::Node> cell = liveCell(file)) {
                        // Only cull visits keep a cell alive. Other visitors traverse it without
                        // refreshing its stamps.
                        if (cull && frameStamp)
                            stampCell(file, *frameStamp);
                        cell->accept(nv);
                    } else {
                        const bool own = dx == 0 && dy == 0 && dz == 0;
                        // A missing cell is requested on every pass while it is in range. Its
                        // per-file request slot keeps this to one pending request.
                        requestCell(file, own ? kOwnCellPriority : kNeighbourCellPriority, nv);
                    }
                }
    }
}

bool RoomKeeper::removeExpiredChildren(double expiryTime, unsigned int expiryFrame,
                                       osg::NodeList& removedChildren)
{
    std::vector<osg::Node*> expired;
    // Expired Rooms are gathered first, because removing children inside this loop would shift
    // _children under it.
    for (auto& child : _children) {
        auto* room = dynamic_cast<Room*>(child.get());
        // Children that are not Rooms are never expired here.
        if (!room)
            continue;
        const int file = findFileIndex(room->getName());
        auto entry = file >= 0 ? _loaded.find(static_cast<uint32_t>(file)) : _loaded.end();
        // A Room that is not the one registered for its file is expired regardless of its stamps.
        if (entry == _loaded.end() || entry->second.room.get() != room) {
            expired.push_back(room);
            continue;
        }
        // Both limits must pass: for a cell last drawn at time 10.0 in frame 500, it goes once
        // expiryTime exceeds 13.0 and expiryFrame exceeds 680.
        if (expiryTime > entry->second.time + getMinimumExpiryTime(file) &&
            entry->second.frame + getMinimumExpiryFrames(file) < expiryFrame)
            expired.push_back(room);
    }
    for (osg::Node* node : expired) {
        const unsigned int index = getChildIndex(node);
        // getChildIndex returns the child count for a node that is no longer present.
        if (index >= getNumChildren())
            continue;
        removedChildren.push_back(node);
        const int file = findFileIndex(node->getName());
        auto entry = file >= 0 ? _loaded.find(static_cast<uint32_t>(file)) : _loaded.end();
        // The entry is erased only while it still names this Room.
        if (entry != _loaded.end() && entry->second.room.get() == node)
            _loaded.erase(entry);
        // osg::Group's removal is called directly, so PagedLOD's range and per-file entries, which
        // are indexed by file, are not erased with the child.
        osg::Group::removeChildren(index, 1);
    }
    // True when any Room was found expired.
    return !expired.empty();
}

namespace {

// The file list of any paged node (a protected member of osg::PagedLOD).
struct PagedFiles : osg::PagedLOD {
    // The member pointer is formed through the derived type, where the protected member is
    // accessible, and can then be applied to any PagedLOD.
    static PerRangeDataList& of(osg::PagedLOD& node) { return node.*(&PagedFiles::_perRangeDataList); }
};

}  // namespace

osg::ref_ptr<RoomKeeper> makeRoomKeeper(osg::Node* node)
{
    // Any other root, including a null node, gives null.
    auto* plod = dynamic_cast<osg::PagedLOD*>(node);
    if (!plod)
        return nullptr;
    // A root that only the caller holds is about to be released: its file list (one entry per
    // cell, a million for the largest models) is taken over rather than copied, and handed back
    // when the conversion fails and the caller shows the root as read.
    const bool takeOver = plod->referenceCount() == 1;
    osg::PagedLOD::PerRangeDataList files;
    if (takeOver)
        files.swap(PagedFiles::of(*plod));
    osg::ref_ptr<RoomKeeper> keeper = new RoomKeeper(*plod);
    if (takeOver)
        PagedFiles::of(*keeper).swap(files);
    // On failure the list goes back to the root, and the keeper, held only by the local reference,
    // is released.
    if (!keeper->readPagingData()) {
        if (takeOver)
            PagedFiles::of(*plod).swap(PagedFiles::of(*keeper));
        return nullptr;
    }
    return keeper;
}

#include "engine/RoomKeeper.h"

#include <osg/Notify>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Calls read(item) for every ';'-terminated item of text; stops at the first refusal.
template <typename Read>
bool forEachItem(const std::string& text, Read read)
{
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
        if (std::sscanf(item.c_str(), "%f", &value) != 1)
            return false;
        ranges.push_back(value);
        return true;
    });
    if (!ok)
        ranges.clear();
    return ok;
}

bool parseCenterList(const std::string& text, std::vector<osg::Vec3f>& centres)
{
    centres.clear();
    const bool ok = forEachItem(text, [&](const std::string& item) {
        float x = 0.f, y = 0.f, z = 0.f;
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
    if (a > half)
        cells = std::floor((a - half) / size + 1.0);
    // The neighbours one cell further out must still be ints.
    if (!(cells < static_cast<double>(INT_MAX - 1)))
        return false;
    index = static_cast<int>(cells);
    if (v < 0)
        index = -index;
    return true;
}

int cellLevelOf(const std::string& namePart)
{
    return std::atoi(namePart.substr(1, 2).c_str());
}

RoomKeeper::RoomKeeper(const osg::PagedLOD& plod, const osg::CopyOp& copyop) : osg::PagedLOD(plod, copyop) {}

RoomKeeper::~RoomKeeper() = default;

bool RoomKeeper::readPagingData()
{
    std::string text;
    if (!getUserValue("ranges", text))
        return false;
    if (!parseRanges(text, _ranges)) {
        std::printf("read center error: %s\n", text.c_str());
        return false;
    }
    _rooms.clear();
    _levels.clear();
    _fileOfCell.clear();
    for (unsigned int i = 0; i < getNumFileNames(); ++i) {
        const std::string& file = getFileName(i);
        if (file.empty())
            continue;
        const std::string name = osgDB::getNameLessAllExtensions(osgDB::getSimpleFileName(file));
        if (name.empty())
            continue;
        _rooms[name] = nullptr;
        _levels.insert(cellLevelOf(name));
        _fileOfCell.emplace(name, static_cast<int>(i));
    }
    _requests.assign(getNumFileNames(), nullptr);
    _stamps.assign(getNumFileNames(), CellStamp());
    return true;
}

int RoomKeeper::findFileIndex(const std::string& name) const
{
    if (name.empty())
        return -1;
    auto it = _fileOfCell.find(name);
    if (it != _fileOfCell.end())
        return it->second;
    for (unsigned int i = 0; i < getNumFileNames(); ++i)
        if (getFileName(i).find(name) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

bool RoomKeeper::cellIndexOf(const osg::Vec3& point, int level, int& x, int& y, int& z) const
{
    if (level < 0 || level > kMaxPagedLevel || level >= static_cast<int>(_ranges.size()))
        return false;
    const float size = _ranges[level];
    int ix, iy, iz;
    if (!axisCellIndex(point.x(), size, ix) || !axisCellIndex(point.y(), size, iy) ||
        !axisCellIndex(point.z(), size, iz))
        return false;
    x = ix;
    y = iy;
    z = iz;
    return true;
}

Room* RoomKeeper::convertToRoom(unsigned int childIndex)
{
    if (childIndex >= getNumChildren())
        return nullptr;
    auto* lod = dynamic_cast<osg::LOD*>(getChild(childIndex));
    if (!lod || dynamic_cast<Room*>(lod))
        return nullptr;
    std::string centres;
    if (!lod->getUserValue("CenterList", centres))
        return nullptr;
    osg::ref_ptr<Room> room = new Room(*lod);
    if (!parseCenterList(centres, room->centres())) {
        OSG_WARN << "read center error: " << centres << std::endl;
        return nullptr;
    }
    auto entry = _rooms.find(lod->getName());
    if (entry != _rooms.end() && !entry->second.valid())
        entry->second = room.get();
    // A cell of an unknown name, or a second copy of a loaded one, stays unregistered:
    // never drawn, and gone at the next expiry pass.
    setChild(childIndex, room.get());
    return room.get();
}

void RoomKeeper::stampCell(int fileIndex, const osg::FrameStamp& stamp)
{
    _stamps[fileIndex].time = stamp.getReferenceTime();
    _stamps[fileIndex].frame = stamp.getFrameNumber();
    setTimeStamp(fileIndex, stamp.getReferenceTime());
    setFrameNumber(fileIndex, stamp.getFrameNumber());
    setMinimumExpiryTime(fileIndex, static_cast<float>(kCellExpiryTime));
    setMinimumExpiryFrames(fileIndex, kCellExpiryFrames);
}

void RoomKeeper::requestCell(int fileIndex, float priority, osg::NodeVisitor& nv)
{
    if (_disableExternalChildrenPaging || fileIndex < 0 || fileIndex >= static_cast<int>(_requests.size()))
        return;
    osg::NodeVisitor::DatabaseRequestHandler* handler = nv.getDatabaseRequestHandler();
    if (!handler)
        return;
    const PerRangeData& data = _perRangeDataList[fileIndex];
    const float finalPriority = data._priorityOffset + priority * data._priorityScale;
    handler->requestNodeFile(_databasePath + data._filename, nv.getNodePath(), finalPriority,
                             nv.getFrameStamp(), _requests[fileIndex], _databaseOptions.get());
}

void RoomKeeper::traverse(osg::NodeVisitor& nv)
{
    const osg::FrameStamp* frameStamp = nv.getFrameStamp();
    const bool cull = nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR;
    if (frameStamp && cull)
        setFrameNumberOfLastTraversal(frameStamp->getFrameNumber());

    if (!choosesActiveChildren(*this, nv))
        return;

    for (unsigned int i = 0; i < getNumChildren(); ++i) {
        Room* room = convertToRoom(i);
        // A cell that has just paged in counts as drawn now, so it is not expired before
        // the cull traversal had a chance to draw it.
        if (room && frameStamp) {
            const int file = findFileIndex(room->getName());
            if (file >= 0 && file < static_cast<int>(_stamps.size()))
                stampCell(file, *frameStamp);
        }
    }

    const osg::Vec3 eye = nv.getViewPoint();
    for (int level : _levels) {
        int cx, cy, cz;
        if (!cellIndexOf(eye, level, cx, cy, cz))
            continue;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const std::string name = cellName(level, cx + dx, cy + dy, cz + dz);
                    auto entry = _rooms.find(name);
                    if (entry == _rooms.end())
                        continue;
                    const int file = findFileIndex(name);
                    if (file < 0)
                        continue;
                    osg::ref_ptr<osg::Node> cell;
                    if (entry->second.lock(cell)) {
                        if (cull && frameStamp)
                            stampCell(file, *frameStamp);
                        cell->accept(nv);
                    } else {
                        const bool own = dx == 0 && dy == 0 && dz == 0;
                        requestCell(file, own ? kOwnCellPriority : kNeighbourCellPriority, nv);
                    }
                }
    }
}

bool RoomKeeper::removeExpiredChildren(double expiryTime, unsigned int expiryFrame,
                                       osg::NodeList& removedChildren)
{
    std::vector<osg::Node*> expired;
    for (auto& child : _children) {
        auto* room = dynamic_cast<Room*>(child.get());
        if (!room)
            continue;
        auto entry = _rooms.find(room->getName());
        if (entry == _rooms.end() || entry->second.get() != room) {
            expired.push_back(room);
            continue;
        }
        const int file = findFileIndex(room->getName());
        if (file < 0 || file >= static_cast<int>(_stamps.size()) || getFileName(file).empty())
            continue;
        const CellStamp& stamp = _stamps[file];
        if (expiryTime > stamp.time + getMinimumExpiryTime(file) &&
            stamp.frame + getMinimumExpiryFrames(file) < expiryFrame)
            expired.push_back(room);
    }
    for (osg::Node* node : expired) {
        const unsigned int index = getChildIndex(node);
        if (index >= getNumChildren())
            continue;
        removedChildren.push_back(node);
        auto entry = _rooms.find(node->getName());
        if (entry != _rooms.end() && entry->second.get() == node)
            entry->second = nullptr;
        osg::Group::removeChildren(index, 1);
    }
    return !expired.empty();
}

osg::ref_ptr<RoomKeeper> makeRoomKeeper(osg::Node* node)
{
    auto* plod = dynamic_cast<osg::PagedLOD*>(node);
    if (!plod)
        return nullptr;
    osg::ref_ptr<RoomKeeper> keeper = new RoomKeeper(*plod);
    if (!keeper->readPagingData())
        return nullptr;
    return keeper;
}

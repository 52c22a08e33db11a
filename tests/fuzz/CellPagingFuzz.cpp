// libFuzzer target for the cell-paging texts ("ranges", "CenterList") and cell file names,
// which come from model files.
#include "engine/RoomKeeper.h"
#include "FuzzCheck.h"

#include <osg/Notify>
#include <osg/PagedLOD>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::size_t itemCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
}

bool sameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Numbers written with enough digits read back as the same floats.
std::string format(float v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

void checkRanges(const std::string& text)
{
    std::vector<float> ranges{1.f, 2.f};
    if (!parseRanges(text, ranges)) {
        FUZZ_CHECK(ranges.empty());
        return;
    }
    FUZZ_CHECK(ranges.size() == itemCount(text));
    std::string again;
    for (float r : ranges)
        again += format(r) + ";";
    std::vector<float> reread;
    FUZZ_CHECK(parseRanges(again, reread) && reread.size() == ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
        FUZZ_CHECK(sameFloat(reread[i], ranges[i]));
}

void checkCentres(const std::string& text)
{
    std::vector<osg::Vec3f> centres{osg::Vec3f(1.f, 2.f, 3.f)};
    if (!parseCenterList(text, centres)) {
        FUZZ_CHECK(centres.empty());
        return;
    }
    FUZZ_CHECK(centres.size() == itemCount(text));
    std::string again;
    for (const osg::Vec3f& c : centres)
        again += format(c.x()) + "," + format(c.y()) + "," + format(c.z()) + ";";
    std::vector<osg::Vec3f> reread;
    FUZZ_CHECK(parseCenterList(again, reread) && reread.size() == centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i)
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(sameFloat(reread[i][k], centres[i][k]));
}

// A paged node as a model file could carry it: the text as "ranges", and its lines as file
// names. The keeper reads it and looks cells up without fault.
void checkKeeper(const std::string& text)
{
    osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;
    plod->setUserValue("ranges", text);
    std::size_t start = 0;
    for (unsigned int i = 0; start <= text.size() && i < 64; ++i) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        plod->setFileName(i, text.substr(start, end - start));
        start = end + 1;
    }
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(plod.get());
    if (!keeper)
        return;
    FUZZ_CHECK(keeper->ranges().size() == itemCount(text));
    for (int level : keeper->levels())
        FUZZ_CHECK(level >= -9 && level <= 99);
    for (int level = 0; level <= kMaxPagedLevel; ++level) {
        int x, y, z;
        if (keeper->cellIndexOf(osg::Vec3(12.5f, -3.f, 1e6f), level, x, y, z)) {
            const std::string name = cellName(level, x, y, z);
            FUZZ_CHECK(cellLevelOf(name) == level);
            keeper->findFileIndex(name);
        }
    }
}

}  // namespace

// The keeper prints each refused "ranges" text; a fuzz run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout));
    osg::setNotifyLevel(osg::FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkRanges(text);
    checkCentres(text);
    checkKeeper(text);

    // Any two floats of the input as a coordinate and a cell size.
    if (size >= 2 * sizeof(float)) {
        float v, cell;
        std::memcpy(&v, data, sizeof v);
        std::memcpy(&cell, data + sizeof v, sizeof cell);
        int index = 0;
        if (axisCellIndex(v, cell, index)) {
            // The cell of index spans (index - 1/2, index + 1/2) cell sizes; allow rounding.
            const double at = static_cast<double>(v) / cell;
            FUZZ_CHECK(std::fabs(at - index) <= 0.5 + 1e-3 * std::max(1.0, std::fabs(at)));
        }
    }
    return 0;
}

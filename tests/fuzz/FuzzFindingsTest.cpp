// Inputs the fuzz targets once broke on, kept as ordinary cases.
#include "engine/RoomKeeper.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct AxisCase {
    const char* what;
    double v;
    float size;
    int index;
};

// Half a cell of the smallest sizes is no float: the cell bounds must still be right.
TEST(FuzzFindings, PointsOfTinyCellsFallInTheirOwnCell)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const AxisCase cases[] = {
        {"centre of cell 256", 256.0 * tiny, tiny, 256},
        {"centre of cell -3", -3.0 * tiny, tiny, -3},
        {"centre of cell 0", 0.0, tiny, 0},
        {"just inside cell 1", 1.4 * tiny, tiny, 1},
        {"just inside cell 2", 1.6 * tiny, tiny, 2},
    };
    for (const AxisCase& c : cases) {
        int index = 99;
        EXPECT_TRUE(axisCellIndex(c.v, c.size, index)) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
    }
}

}  // namespace

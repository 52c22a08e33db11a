// The page calls the pick bridge leaves pending: only numbers go into the script text, each
// coordinate in the shortest form that reads back to the same double.
#include "plugin/PostIDCallback.h"
#include "plugin/queryFeatureInfo.h"
#include "util/ShortestNumber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

// The id goes in as a plain decimal between single quotes, sign included; INT_MAX checks that the
// widest value prints in full.
TEST(PickBridge, ElementCall)
{
    struct Case {
        int id;
        const char* script;
    } cases[] = {
        {1234, "getAttr('1234')"},
        {0, "getAttr('0')"},
        {-17, "getAttr('-17')"},
        {std::numeric_limits<int>::max(), "getAttr('2147483647')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PostIDCallback::scriptFor(c.id), c.script);
}

// The three coordinates are joined by single spaces, each in shortest form, so 1e-7 comes out as
// 1e-07 with its exponent padded to two digits.
TEST(PickBridge, PointCall)
{
    struct Case {
        osg::Vec3d point;
        const char* script;
    } cases[] = {
        {{116.397, 39.9087, 52.3}, "modelPsotion('116.397 39.9087 52.3')"},
        {{-73.98571234567, 40.748433, 0}, "modelPsotion('-73.98571234567 40.748433 0')"},
        {{1e-7, 6378137.5, -0.25}, "modelPsotion('1e-07 6378137.5 -0.25')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BelnorKits::queryFeatureInfo::scriptFor(c.point), c.script);
}

// Each value must parse back through strtod to the identical double. 0.1 + 0.2 needs seventeen
// significant digits to do so, while 2e7 takes the exponent form.
TEST(PickBridge, NumbersReadBackExactly)
{
    for (double v : {116.397, 39.9087, 52.3, 116.39712345678901, 0.1 + 0.2, -1e-300, 6.02214076e23, 0.0}) {
        const std::string text = GeovelaUtil::shortestNumber(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(GeovelaUtil::shortestNumber(116.397), "116.397");
    EXPECT_EQ(GeovelaUtil::shortestNumber(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(GeovelaUtil::shortestNumber(2e7), "2e+07");
}

}  // namespace

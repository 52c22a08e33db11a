#include "kits/ElementId.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

constexpr std::optional<int> none = std::nullopt;

struct IdCase {
    const char* name;
    std::optional<int> pick;
    std::optional<int> schedule;
    const char* selector;
};

// One row per geode name, with what each of the three users reads from it.
const IdCase kCases[] = {
    // The common forms.
    {"Door [1234]", 1234, 1234, "1234"},
    {"Wall [1024]", 1024, 1024, "1024"},
    {"Basic Wall:Generic:31", 31, 31, "31"},
    {"Basic Wall:Generic:5678", 5678, 5678, "5678"},
    {"Element [0]", 0, 0, "0"},
    // The selector hands the id on as written; the others read its number.
    {"Wall [007]", 7, 7, "007"},
    // Where the rules part ways: first vs last brackets, colon part counts, empty brackets.
    {"A[1]B[2]", 1, 2, "2"},
    {"Level 1:5", none, 5, "5"},
    {"Slab:77", none, 77, "77"},
    {"a::b:7", 7, 7, "7"},
    {"a:b:7:", 7, none, ""},
    {"Beam []:5", none, 5, "5"},
    {"a[]:7", none, 7, "7"},
    {"Wall [12]:34", 12, 12, "12"},
    // A ']' before the '[': the rest of the name after the '['.
    {"Part]x[7", 7, 7, "7"},
    {"A]B[12", 12, 12, "12"},
    {"a]b[12", 12, 12, "12"},
    // No digits where the id should be: no id, never 0 (the selector still gives the text).
    {"Part [abc]", none, none, "abc"},
    {"Door [x1]", none, none, "x1"},
    {"Type:Family:abc", none, none, "abc"},
    {"Column", none, none, ""},
    {"plain", none, none, ""},
    {"", none, none, ""},
    // Numbers as the C library reads them, but only within the int range; the selector's text
    // is the name's.
    {"Wall [ 42 ]", 42, 42, " 42 "},
    {"Wall [12abc]", 12, 12, "12abc"},
    {"Wall [-3]", -3, -3, "-3"},
    {"Wall [2147483647]", INT_MAX, INT_MAX, "2147483647"},
    {"Wall [2147483648]", none, none, "2147483648"},
    {"Wall [-2147483648]", INT_MIN, INT_MIN, "-2147483648"},
    {"Wall [-2147483649]", none, none, "-2147483649"},
    {"Wall [99999999999999999999]", none, none, "99999999999999999999"},
    {"a:b:4294967296", none, none, "4294967296"},
};

std::string show(std::optional<int> id)
{
    return id ? std::to_string(*id) : "none";
}

}  // namespace

TEST(ElementId, EachUserReadsNamesWithItsOwnRule)
{
    for (const IdCase& c : kCases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        EXPECT_EQ(show(pickElementId(c.name)), show(c.pick));
        EXPECT_EQ(show(scheduleElementId(c.name)), show(c.schedule));
        EXPECT_EQ(selectorElementIdText(c.name), c.selector);
    }
}

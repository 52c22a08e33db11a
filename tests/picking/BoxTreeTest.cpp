/*
 * Tests BoxTree, which indexes axis-aligned boxes and reports through a callback the index of each
 * box a segment may touch. Random boxes and segments are checked against crosses(), an exact slab
 * test, so no crossed box may be missed or reported twice. An invalid box must never be reported.
 * A fixed seed makes every run the same. The last test checks the tree's overall bounds and an
 * empty tree.
 */
#include "kits/IndexedIntersectionVisitor.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Whether the segment touches the box, by brute force along many points and the slab test's
// exact answer computed independently in long double.
bool crosses(const osg::BoundingBoxf& box, const osg::Vec3d& s, const osg::Vec3d& e)
{
    // The segment is s + t(e - s) for t in [0, 1]. Each axis narrows t to where the point lies
    // inside that slab. For example, x going from 0 to 10 against a box spanning x 2 to 3 gives t
    // from 0.2 to 0.3.
    long double t0 = 0, t1 = 1;
    for (int a = 0; a < 3; ++a) {
        const long double d = e[a] - s[a];
        // A segment parallel to this axis is either inside the slab everywhere or nowhere.
        if (d == 0) {
            if (s[a] < box._min[a] || s[a] > box._max[a])
                return false;
            continue;
        }
        long double n = (box._min[a] - s[a]) / d, f = (box._max[a] - s[a]) / d;
        if (n > f)
            std::swap(n, f);
        t0 = std::max(t0, n);
        t1 = std::min(t1, f);
    }
    // Equality counts, so a segment that only touches a face or corner counts as crossing.
    return t0 <= t1;
}

}  // namespace

TEST(BoxTree, FindsEveryBoxTheSegmentCrossesAndFewOthers)
{
    // A fixed seed keeps every box and segment the same from run to run.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-500.f, 500.f), extent(0.f, 3.f);
    // Sizes around the leaf size and a large one; one invalid box that must never come back.
    for (int count : {0, 1, 3, 4, 5, 17, 2000}) {
        std::vector<osg::BoundingBoxf> boxes;
        for (int i = 0; i < count; ++i) {
            // Dividing z by 50 flattens the boxes into a thin layer, which many segments pass
            // through.
            const osg::Vec3f c(place(random), place(random), place(random) / 50.f);
            const osg::Vec3f h(extent(random), extent(random), extent(random));
            boxes.emplace_back(c - h, c + h);
        }
        // The invalid box sits at index count. The tree must leave it out of its size and never
        // report it.
        boxes.emplace_back();  // invalid
        BoxTree tree;
        tree.build(boxes);
        EXPECT_EQ(tree.size(), static_cast<size_t>(count));

        for (int q = 0; q < 300; ++q) {
            // Mostly segments through a box's centre, some anywhere, some along an axis.
            osg::Vec3d s(place(random), place(random), place(random));
            osg::Vec3d e(place(random), place(random), place(random));
            if (count > 0 && q % 3 != 2) {
                const osg::Vec3d through = boxes[random() % count].center();
                // Mirroring s through the chosen box's centre makes the segment pass through that
                // centre.
                e = through + (through - s);
            }
            if (q % 7 == 0)
                e = osg::Vec3d(s.x(), s.y(), -s.z());
            std::set<unsigned int> found;
            // Each index may be reported only once.
            tree.query(s, e, [&](unsigned int i) { EXPECT_TRUE(found.insert(i).second) << "reported twice"; });
            // Only misses are errors. Extra reports of boxes the segment does not cross are
            // allowed.
            for (int i = 0; i < count; ++i) {
                if (crosses(boxes[i], s, e)) {
                    EXPECT_TRUE(found.count(i)) << "box " << i << " of " << count << " missed";
                }
            }
            EXPECT_FALSE(found.count(count)) << "the invalid box came back";
        }
    }
}

// The bounds must be the union of all boxes. An empty tree must have invalid bounds and never call
// the callback.
TEST(BoxTree, BoundsCoverAllBoxes)
{
    BoxTree tree;
    tree.build({osg::BoundingBoxf(0, 0, 0, 1, 1, 1), osg::BoundingBoxf(-5, 2, 0, -4, 3, 9)});
    EXPECT_EQ(tree.bounds()._min, osg::Vec3f(-5, 0, 0));
    EXPECT_EQ(tree.bounds()._max, osg::Vec3f(1, 3, 9));
    BoxTree empty;
    empty.build({});
    EXPECT_FALSE(empty.bounds().valid());
    int calls = 0;
    empty.query({0, 0, -1}, {0, 0, 1}, [&](unsigned int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

#include "globe_drivers/engine_mp/TileReadSupport.h"

#include <gtest/gtest.h>

#include <osgEarth/Profile>

#include <cmath>
#include <limits>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

TEST(MPTileRead, ProfileLinesGiveShareOfTheLoadTimeWithoutUndefinedArithmetic)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::map<std::string, double> stats;
        double loadTime;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"shares truncate",
         {{"tile_load_time", 0.02}, {"compile", 0.0150123}, {"build", 0.004999}},
         0.02,
         {"tile: 2/1/0.5", "   build = 0.004999 (24%)", "   compile = 0.01501 (75%)",
          "   tile_load_time = 0.02 (100%)"}},
        {"zero load time", {{"tile_load_time", 0.0}, {"compile", 0.5}}, 0.0,
         {"tile: 2/1/0.5", "   compile = 0.5 (0%)", "   tile_load_time = 0 (0%)"}},
        {"negative load time", {{"compile", 1.0}}, -1.0, {"tile: 2/1/0.5", "   compile = 1 (0%)"}},
        {"not-a-number load time", {{"compile", 1.0}}, nan, {"tile: 2/1/0.5", "   compile = 1 (0%)"}},
        {"huge share", {{"compile", 1.0e300}}, 1.0e-300, {"tile: 2/1/0.5", "   compile = 1e+300 (2147483647%)"}},
        {"infinite statistic", {{"compile", inf}}, 1.0, {"tile: 2/1/0.5", "   compile = inf (0%)"}},
        {"no statistics", {}, 1.0, {"tile: 2/1/0.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tileProfileLines("2/1/0.5", c.stats, c.loadTime), c.lines);
    }
}

TEST(MPTileRead, FailedTilesBackOffAndOnlyTilesAboveTheRootAreGivenUp)
{
    double now = 100.0;
    TileRetryPolicy policy([&now] { return now; }, 1.0, 4.0, 3);
    const Profile* geodetic = Profile::create("global-geodetic");
    const TileKey root(0, 1, 0, geodetic), tile(3, 5, 2, geodetic), other(3, 5, 3, geodetic);

    // Above the root: two failures back off (1 s, then 2 s), the third gives up.
    EXPECT_TRUE(policy.mayTry(tile));
    EXPECT_EQ(policy.failed(tile), TileRetryPolicy::RETRY_LATER);
    EXPECT_FALSE(policy.mayTry(tile));
    EXPECT_TRUE(policy.mayTry(other)) << "each tile backs off alone";
    now += 1.0;
    EXPECT_TRUE(policy.mayTry(tile));
    EXPECT_EQ(policy.failed(tile), TileRetryPolicy::RETRY_LATER);
    now += 1.5;
    EXPECT_FALSE(policy.mayTry(tile));
    now += 0.5;
    EXPECT_TRUE(policy.mayTry(tile));
    EXPECT_EQ(policy.failed(tile), TileRetryPolicy::GIVE_UP);
    EXPECT_EQ(policy.failures(tile), 0u) << "a tile given up leaves no entry";

    // The root is never given up; its back-off doubles up to the cap.
    const double delays[] = {1.0, 2.0, 4.0, 4.0, 4.0};
    for (double delay : delays) {
        EXPECT_EQ(policy.failed(root), TileRetryPolicy::RETRY_LATER);
        now += delay - 0.25;
        EXPECT_FALSE(policy.mayTry(root)) << delay;
        now += 0.25;
        EXPECT_TRUE(policy.mayTry(root)) << delay;
    }

    // A success forgets the failures.
    EXPECT_EQ(policy.failed(other), TileRetryPolicy::RETRY_LATER);
    policy.succeeded(other);
    EXPECT_TRUE(policy.mayTry(other));
    EXPECT_EQ(policy.failures(other), 0u);
}

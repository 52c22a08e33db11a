#include "globe_drivers/engine_mp/TileReadSupport.h"

#include <gtest/gtest.h>

#include <osgEarth/Profile>

#include <chrono>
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

// A read is held until the time given (its sources' next request), each key and kind alone, and
// never given up; past its bound the policy forgets the reads asked for least lately, so hours of
// a session over ever new tiles keep its memory bounded.
TEST(MPTileRead, ReadsAreHeldUntilTheirTimeAndTheHeldAreBounded)
{
    using Clock = TileRetryPolicy::Clock;
    Clock::time_point now = Clock::now();
    const unsigned bound = 100;
    TileRetryPolicy policy([&now] { return now; }, bound);
    const Profile* geodetic = Profile::create("global-geodetic");
    const TileKey tile(3, 5, 2, geodetic), other(3, 5, 3, geodetic);

    EXPECT_TRUE(policy.mayTry(tile));
    for (int failure = 0; failure < 10; ++failure) {
        policy.retryAt(tile, TileReadKind::CHILDREN, now + std::chrono::seconds(90));
        EXPECT_FALSE(policy.mayTry(tile));
        EXPECT_TRUE(policy.mayTry(other)) << "each tile is held alone";
        EXPECT_TRUE(policy.mayTry(tile, TileReadKind::STANDALONE)) << "and each kind of read";
        now += std::chrono::seconds(89);
        EXPECT_FALSE(policy.mayTry(tile));
        now += std::chrono::seconds(1);
        EXPECT_TRUE(policy.mayTry(tile)) << "at its time, however often it failed";
    }
    EXPECT_TRUE(policy.holds(tile));
    policy.succeeded(tile);
    EXPECT_FALSE(policy.holds(tile));
    EXPECT_EQ(policy.size(), 0u);

    // A long session: a new tile held every few seconds for hours, every one asked for again
    // once or twice while held.
    const unsigned tiles = 20000;
    for (unsigned i = 0; i < tiles; ++i) {
        const TileKey key(14, i % 16384, i / 16384, geodetic);
        policy.retryAt(key, TileReadKind::CHILDREN, now + std::chrono::seconds(60));
        EXPECT_FALSE(policy.mayTry(key));
        now += std::chrono::seconds(2);
        ASSERT_LE(policy.size(), bound) << i;
    }
    EXPECT_EQ(policy.size(), bound);
    EXPECT_FALSE(policy.holds(TileKey(14, 0, 0, geodetic))) << "the oldest forgotten";
    EXPECT_TRUE(policy.holds(TileKey(14, (tiles - 1) % 16384, (tiles - 1) / 16384, geodetic)));
}

#include "support/LeakCheck.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Mesa's software rasteriser draws on the test's own thread: LeakSanitizer's tracer can
    // crash at exit while the rasteriser's worker threads end.
    setenv("LP_NUM_THREADS", "0", 0);
    // The build's factor on the waits that only bound how long a test runs, for the test and the
    // programs it starts.
    setenv("SKYVUE_TEST_TIME_FACTOR", SKYVUE_TEST_TIME_FACTOR, 0);
    // Tests render from threads of their own, as the plug-in does.
    skyvue::test::initThreadedX();
    skyvue::test::useTestDisplay();
    ::testing::InitGoogleTest(&argc, argv);
    return skyvue::test::exitAfterLeakCheck(RUN_ALL_TESTS());
}

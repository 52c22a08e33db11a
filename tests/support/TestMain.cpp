#include "support/TestEnv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Tests render from threads of their own, as the plug-in does.
    skyvue::test::initThreadedX();
    skyvue::test::useTestDisplay();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

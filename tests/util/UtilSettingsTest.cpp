#include "util/UtilSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using GeovelaUtil::parseSettingNumber;

TEST(UtilSettings, NumbersFromText)
{
    struct Case {
        const char* text;
        long minimum, fallback, expected;
    } cases[] = {
        {nullptr, 1, 10, 10},  {"", 1, 10, 10},     {"30", 1, 10, 30},   {"0", 1, 10, 10},
        {"0", 0, 5, 0},        {"-3", 0, 5, 5},     {"12s", 1, 10, 10},  {"abc", 1, 10, 10},
        {"99999999999999999999", 1, 10, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSettingNumber(c.text, c.minimum, c.fallback), c.expected) << (c.text ? c.text : "null");
}

TEST(UtilSettings, EnvironmentOverridesDefaults)
{
    const GeovelaUtil::UtilSettings defaults;
    EXPECT_GT(defaults.httpConnectTimeout, 0);
    EXPECT_GT(defaults.httpTimeout, 0);

    setenv("SKYVUE_HTTP_CONNECT_TIMEOUT", "3", 1);
    setenv("SKYVUE_HTTP_TIMEOUT", "0", 1);  // would mean "wait for ever": refused
    setenv("SKYVUE_HTTP_MAX_REDIRECTS", "0", 1);
    const GeovelaUtil::UtilSettings read = GeovelaUtil::UtilSettings::fromEnvironment();
    unsetenv("SKYVUE_HTTP_CONNECT_TIMEOUT");
    unsetenv("SKYVUE_HTTP_TIMEOUT");
    unsetenv("SKYVUE_HTTP_MAX_REDIRECTS");
    EXPECT_EQ(read.httpConnectTimeout, 3);
    EXPECT_EQ(read.httpTimeout, defaults.httpTimeout);
    EXPECT_EQ(read.httpMaxRedirects, 0);
}

}  // namespace

/*
 * Tests the settings helpers: parseSettingNumber's fallback rules, settings read from environment
 * variables over their defaults, and how the network time-outs are added to osgDB option strings
 * without changing what a caller already set.
 */
#include "util/UtilSettings.h"
#include "util/NetworkReadOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using GeovelaUtil::parseSettingNumber;

TEST(UtilSettings, NumbersFromText)
{
    // Each case gives text, the lowest accepted value, the fallback, and the expected result.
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

    // Connect time-out 3 is accepted, a time-out of 0 falls back to the default, and 0 redirects
    // is accepted, so each setting has its own minimum.
    setenv("SKYVUE_HTTP_CONNECT_TIMEOUT", "3", 1);
    setenv("SKYVUE_HTTP_TIMEOUT", "0", 1);  // would mean "wait for ever": refused
    setenv("SKYVUE_HTTP_MAX_REDIRECTS", "0", 1);
    const GeovelaUtil::UtilSettings read = GeovelaUtil::UtilSettings::fromEnvironment();
    // Unset at once, so later tests see no overrides.
    unsetenv("SKYVUE_HTTP_CONNECT_TIMEOUT");
    unsetenv("SKYVUE_HTTP_TIMEOUT");
    unsetenv("SKYVUE_HTTP_MAX_REDIRECTS");
    EXPECT_EQ(read.httpConnectTimeout, 3);
    EXPECT_EQ(read.httpTimeout, defaults.httpTimeout);
    EXPECT_EQ(read.httpMaxRedirects, 0);
}

// Reads through OSG's curl reader carry the settings' time-outs in their option string; what a
// caller's options already name stays, and nothing else of them changes.
TEST(UtilSettings, NetworkReadOptionsCarryTheTimeOuts)
{
    // The process-wide settings are saved here and restored at the end, so other tests keep their
    // values.
    const GeovelaUtil::UtilSettings saved = GeovelaUtil::getUtilSettings();
    GeovelaUtil::UtilSettings settings = saved;
    settings.httpConnectTimeout = 3;
    settings.httpTimeout = 7;
    GeovelaUtil::setUtilSettings(settings);

    // Missing keys are added connect first; a key already given keeps its value and is not added
    // twice; OSG_CURL_TIMEOUTX does not count as OSG_CURL_TIMEOUT.
    const std::pair<const char*, const char*> cases[] = {
        {"", "OSG_CURL_CONNECTTIMEOUT=3 OSG_CURL_TIMEOUT=7"},
        {"WriteImageHint=IncludeData", "WriteImageHint=IncludeData OSG_CURL_CONNECTTIMEOUT=3 OSG_CURL_TIMEOUT=7"},
        {"OSG_CURL_TIMEOUT=100", "OSG_CURL_TIMEOUT=100 OSG_CURL_CONNECTTIMEOUT=3"},
        {"OSG_CURL_CONNECTTIMEOUT=1 OSG_CURL_TIMEOUT=2", "OSG_CURL_CONNECTTIMEOUT=1 OSG_CURL_TIMEOUT=2"},
        {"OSG_CURL_TIMEOUTX=1", "OSG_CURL_TIMEOUTX=1 OSG_CURL_CONNECTTIMEOUT=3 OSG_CURL_TIMEOUT=7"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(GeovelaUtil::withNetworkTimeouts(given), expected) << given;

    osg::ref_ptr<osgDB::Options> original = new osgDB::Options("noTexturesInIVEFile");
    original->setPluginStringData("key", "value");
    // A new Options object: the original's string stays untouched, while the copy keeps its plugin
    // data.
    osg::ref_ptr<osgDB::Options> copy = GeovelaUtil::networkReadOptions(original.get());
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(original->getOptionString(), "noTexturesInIVEFile");
    EXPECT_EQ(copy->getOptionString(), "noTexturesInIVEFile OSG_CURL_CONNECTTIMEOUT=3 OSG_CURL_TIMEOUT=7");
    EXPECT_EQ(copy->getPluginStringData("key"), "value");
    // A null Options gives a new one carrying only the two time-outs.
    EXPECT_EQ(GeovelaUtil::networkReadOptions(nullptr)->getOptionString(),
              "OSG_CURL_CONNECTTIMEOUT=3 OSG_CURL_TIMEOUT=7");
    GeovelaUtil::setUtilSettings(saved);
}

}  // namespace

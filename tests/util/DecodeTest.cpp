/*
 * Checks GeovelaUtil::decode case by case against a table of inputs and the exact bytes each one
 * must decode to.
 */
#include "util/Decode.h"

#include <gtest/gtest.h>

namespace {

TEST(Decode, Table)
{
    // A '%' not followed by two upper-case hex digits is dropped unless it ends the text: "%4"
    // gives "4", but "100%" stays.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%20c%41", "a b cA"},
        {"100%", "100%"},
        {"%zz", "zz"},
        {"%2F", "/"},
        {"%2f", "2f"},  // lower-case digits are not decoded
        {"%", "%"},
        {"%4", "4"},
        {"%4G", "4G"},
        {"%%41", "A"},
        {"50%+", "50 "},
        {"", ""},
        {"plain text", "plain text"},
        {"%E4%B8%AD", "\xE4\xB8\xAD"},  // UTF-8 bytes pass through
        {"%00x", std::string("\0x", 2)},
        {"%FF", "\xFF"},
        {"C%3A%5Cmodels%5Cb.vbm", "C:\\models\\b.vbm"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(GeovelaUtil::decode(in), out) << in;
}

}  // namespace

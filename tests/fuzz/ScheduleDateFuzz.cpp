// libFuzzer target for schedule dates, which the page sends as free text.
#include "kits/ScheduleDate.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool isDigits(const std::string& s, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "YYYY-MM-DD" with digits only: the form every ordinary date takes once normalised.
bool isPlainDate(const std::string& s)
{
    return s.size() == 10 && isDigits(s, 0, 4) && s[4] == '-' && isDigits(s, 5, 2) && s[7] == '-' &&
           isDigits(s, 8, 2);
}

}  // namespace

// The first two bytes give a day offset, the rest is the date text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto offset = takeLeading<std::int16_t>(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string normal = schedule::normalizeDate(text);
    FUZZ_CHECK(normal.empty() != schedule::isDate(text));
    FUZZ_CHECK(schedule::normalizeScriptDate(text) == (normal.empty() ? text : normal));
    schedule::parseDate(text);

    if (normal.empty()) {
        FUZZ_CHECK(schedule::daysBetween(text, text) == -1);
        FUZZ_CHECK(schedule::addDays(text, offset).empty());
        return 0;
    }
    // "%04d-%02d-%02d" never gives fewer than ten characters, and ten are kept.
    FUZZ_CHECK(normal.size() == 10);
    FUZZ_CHECK(schedule::daysBetween(text, text) == 0);
    // Parts that fit the ten characters come back as they were read, and a normalised date
    // of them normalises to itself. (Wider parts are cut at ten characters and may not.)
    int year, month, day;
    FUZZ_CHECK(schedule::readDateParts(text, year, month, day));
    char full[48];
    std::snprintf(full, sizeof full, "%04d-%02d-%02d", year, month, day);
    if (std::strlen(full) <= 10) {
        FUZZ_CHECK(normal == full);
        FUZZ_CHECK(schedule::normalizeDate(normal) == normal);
        FUZZ_CHECK(schedule::daysBetween(text, normal) == 0);
    }
    if (year >= 0 && year <= 9999 && month >= 0 && month <= 99 && day >= 0 && day <= 99)
        FUZZ_CHECK(isPlainDate(normal));

    // Stepping by n days lands n days later, wherever the parts rolled over to (as long as the
    // year stays readable).
    const std::string later = schedule::addDays(text, offset);
    if (year > -1000000 && year < 1000000 && month > -1000000 && month < 1000000) {
        FUZZ_CHECK(schedule::isDate(later));
        FUZZ_CHECK(schedule::daysBetween(text, later) == offset);
        FUZZ_CHECK(schedule::daysBetween(later, text) == -offset);
        FUZZ_CHECK(schedule::normalizeDate(later) == later || !isPlainDate(later));
        // Dates of the four-digit years compare as texts in calendar order.
        const std::string same = schedule::addDays(text, 0);
        if (isPlainDate(same) && isPlainDate(later))
            FUZZ_CHECK((offset > 0) == (later > same) && (offset == 0) == (later == same));
    }
    return 0;
}

/*
 * Reads "Y?M?D" texts into three integers, writes them back as zero-padded "YYYY-MM-DD", and
 * counts and steps days through a proleptic Gregorian day number. Every public function reads
 * through readDateParts; isDate, normalizeDate and readDayNumber also require at least 8
 * characters, but parseDate does not. dayNumber turns parts into a day number and civilFromDays
 * turns it back, so addDays returns a valid calendar date even for rolled-over input. Only
 * parseDate uses mktime, so only its result depends on the local time zone.
 */
#include "kits/ScheduleDate.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>

namespace schedule {
namespace {

// One integer as scanf's %d reads it: blanks, an optional sign, at least one digit.
// Values beyond int are refused rather than wrapped.
bool readInt(const std::string& t, std::size_t& pos, int& value)
{
    while (pos < t.size() && std::isspace(static_cast<unsigned char>(t[pos])))
        ++pos;
    bool negative = false;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-'))
        negative = t[pos++] == '-';
    std::size_t first = pos;
    long long v = 0;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) {
        v = v * 10 + (t[pos] - '0');
        // The bound is INT_MAX + 1 so that INT_MIN's magnitude can still be read before the sign
        // is applied; stopping here also keeps v from overflowing however many digits follow.
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
        ++pos;
    }
    if (pos == first)
        return false;
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = static_cast<int>(v);
    return true;
}

// The separator is never checked, so "2017/3/5" reads like "2017-3-5"; it fails only at the end of
// the text.
bool skipOne(const std::string& t, std::size_t& pos)
{
    if (pos >= t.size())
        return false;
    ++pos;
    return true;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so the quotient drops by one when there is a remainder
    // and the signs differ: floorDiv(-1, 12) is -1, not 0.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date whose month lies in 1..12.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Day within a March-based year: m = 3, d = 1 gives 0; m = 1, d = 1 gives 1532 / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Day number of the parts, rolling months and days over like mktime does.
std::int64_t dayNumber(int year, int month, int day)
{
    // All months form one running count, so month 13 of 2017 becomes 2018-01 and month 0 becomes
    // 2016-12; the day is added as an offset, so day 0 is the last day of the month before.
    const std::int64_t months = static_cast<std::int64_t>(year) * 12 + (static_cast<std::int64_t>(month) - 1);
    const std::int64_t y = floorDiv(months, 12);
    const unsigned m = static_cast<unsigned>(months - y * 12 + 1);
    return daysFromCivil(y, m, 1) + (static_cast<std::int64_t>(day) - 1);
}

bool readDayNumber(const std::string& t, std::int64_t& days)
{
    int y, m, d;
    if (t.size() < 8 || !readDateParts(t, y, m, d))
        return false;
    days = dayNumber(y, m, d);
    return true;
}

}  // namespace

bool readDateParts(const std::string& t, int& year, int& month, int& day)
{
    std::size_t pos = 0;
    return readInt(t, pos, year) && skipOne(t, pos) && readInt(t, pos, month) && skipOne(t, pos) &&
           readInt(t, pos, day);
}

bool isDate(const std::string& t)
{
    int y, m, d;
    return t.size() >= 8 && readDateParts(t, y, m, d);
}

std::string normalizeDate(const std::string& t)
{
    int y, m, d;
    if (t.size() < 8 || !readDateParts(t, y, m, d))
        return std::string();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf).substr(0, 10);
}

std::string normalizeScriptDate(const std::string& t)
{
    return isDate(t) ? normalizeDate(t) : t;
}

std::int64_t parseDate(const std::string& t)
{
    int y, m, d;
    // Keeps y - 1900 from overflowing int.
    if (!readDateParts(t, y, m, d) || y < INT_MIN + 1900)
        return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = 0;
    const std::time_t s = std::mktime(&tm);
    return static_cast<std::int64_t>(s);
}

int daysBetween(const std::string& a, const std::string& b)
{
    std::int64_t da, db;
    if (!readDayNumber(a, da) || !readDayNumber(b, db))
        return -1;
    // Day numbers from any two int years can differ by more than int holds, so the difference is
    // clamped rather than narrowed.
    return static_cast<int>(std::clamp<std::int64_t>(db - da, INT_MIN, INT_MAX));
}

std::string addDays(const std::string& t, std::int64_t n)
{
    std::int64_t days;
    if (!readDayNumber(t, days))
        return std::string();
    // Far beyond any calendar anyone plays back, yet the sum cannot overflow.
    constexpr std::int64_t kLimit = 10'000'000'000'000LL;
    days += std::clamp<std::int64_t>(n, -kLimit, kLimit);
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[48];
    // %04lld only pads, so years past 9999 print in full and negative years keep their sign.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

}  // namespace schedule

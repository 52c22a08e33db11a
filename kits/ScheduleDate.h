#pragma once

#include <cstdint>
#include <string>

// Schedule dates are texts "YYYY-MM-DD" that compare byte-wise; the empty text sorts before
// every date. These helpers read, normalise and step them.
namespace schedule {

// Reads integer, any one character, integer, any one character, integer from the front of t
// (each integer may have leading blanks and a sign). No length test.
bool readDateParts(const std::string& t, int& year, int& month, int& day);

// A text is a date when it holds at least 8 characters and its three parts can be read.
bool isDate(const std::string& t);

// "%04d-%02d-%02d" of the parts as read (no calendar check), at most 10 characters kept;
// the empty text when t is no date.
std::string normalizeDate(const std::string& t);

// A date that arrives through a script call: stored normalised when it is a date, so that
// "2017-3-5" sorts where it belongs, else kept exactly as given.
std::string normalizeScriptDate(const std::string& t);

// Local midnight of the date in seconds (daylight saving off), or -1.
std::int64_t parseDate(const std::string& t);

// b - a in whole days, or -1 when either is no date. Out-of-range months and days roll over
// as the C library's calendar does (2017-13-01 is 2018-01-01). Clamped to the int range.
int daysBetween(const std::string& a, const std::string& b);

// The date n days after t ("%04d-%02d-%02d", the year widening past 9999), or the empty
// text when t is no date. Always a text, whatever n is.
std::string addDays(const std::string& t, std::int64_t n);

}  // namespace schedule

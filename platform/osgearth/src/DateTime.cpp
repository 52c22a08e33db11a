/*
 * Holds an instant as whole UTC seconds plus a fraction of a second. It caches the calendar date
 * and hour of day and converts the instant to a Julian day.
 */
#include <osgEarth/DateTime>

#include <cmath>

namespace osgEarth {

DateTime::DateTime() { set(std::time(nullptr), 0.0); }

DateTime::DateTime(int year, int month, int day, double hours)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // For hours = 12.5 this gives 45000 whole seconds and a fraction of 0. timegm normalises days
    // or months that are out of range.
    const double seconds = hours * 3600.0;
    const double whole = std::floor(seconds);
    set(timegm(&t) + static_cast<std::time_t>(whole), seconds - whole);
}

DateTime::DateTime(std::time_t utc) { set(utc, 0.0); }

void DateTime::set(std::time_t wholeSeconds, double fraction)
{
    _seconds = wholeSeconds;
    _fraction = fraction;
    std::tm t{};
    gmtime_r(&_seconds, &t);
    _year = t.tm_year + 1900;
    _month = t.tm_mon + 1;
    _day = t.tm_mday;
    // _hours counts from UTC midnight and includes the fraction of a second.
    _hours = (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + _fraction) / 3600.0;
}

std::time_t DateTime::asTimeStamp() const { return _seconds; }

double DateTime::getJulianDay() const
{
    // Days since time_t zero are added to that instant's Julian day, so _seconds = 86400 gives
    // 2440588.5.
    return 2440587.5 + (static_cast<double>(_seconds) + _fraction) / 86400.0;
}

}  // namespace osgEarth

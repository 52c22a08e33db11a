#pragma once

// The build's factor on a test's waits, for the tests and for the browser stand-in that runs
// their pages.

#include <chrono>
#include <cstdlib>

namespace skyvue::test {

// How many times longer than in the plain build a test may wait in this build:
// SKYVUE_TEST_TIME_FACTOR (set from the build's sanitizers for every test), 1 when unset or not
// a number from 1 to 100. It scales the deadlines that only bound how long a test runs, never a
// bound the test checks the system against.
inline double timeFactor()
{
    const char* text = std::getenv("SKYVUE_TEST_TIME_FACTOR");
    char* end = nullptr;
    const double factor = text ? std::strtod(text, &end) : 1.0;
    return text && end != text && *end == '\0' && factor >= 1.0 && factor <= 100.0 ? factor : 1.0;
}

// A wait's limit in the plain build, for this build.
inline std::chrono::steady_clock::duration scaledLimit(std::chrono::duration<double> limit)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit * timeFactor());
}

}  // namespace skyvue::test

#pragma once

#include <string>
#include <vector>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// One star of a catalogue: right ascension and declination in radians.
struct StarRecord {
    std::string name;
    double ra = 0.0;
    double decl = 0.0;
    double magnitude = 0.0;
};

// A catalogue line "name,ra,decl,magnitude" (the name may be blank; surrounding spaces and a
// carriage return are allowed around the numbers). False, leaving star as it was, when the line
// has fewer than four fields or a field that is not wholly a number.
bool parseStarLine(const std::string& line, StarRecord& star);

// The stars of catalogue text: empty lines and lines starting with '#' are skipped, so are lines
// that do not read; a star whose magnitude is below minMagnitude is dropped.
std::vector<StarRecord> parseStarCatalogue(const std::string& text, double minMagnitude);

// Reads a catalogue file into stars (emptied first). False, with a warning, when the file does
// not open; a file that opens yields what it holds, its last line with or without a line end.
bool readStarFile(const std::string& path, double minMagnitude, std::vector<StarRecord>& stars);

// The built-in catalogue: 9,092 lines of catalogue text.
const std::string& builtInStarCatalogue();

// The magnitude limit from the value of "OSGEARTH_MIN_STAR_MAGNITUDE": -1 when unset (null)
// or when the text is not wholly a number.
double minStarMagnitudeFrom(const char* value);

// Brightness 0..1 of a star between the brightest (smallest) and faintest (largest)
// magnitude of its set: the brightest get 1; a set of one magnitude is all 1.
float starBrightness(double magnitude, double minMagnitude, double maxMagnitude);

}}}  // namespace osgEarth::Drivers::SimpleSky

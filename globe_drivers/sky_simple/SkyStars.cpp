/*
 * Reads star catalogues from text, from a file or from a generated built-in sky into StarRecord
 * lists, and maps magnitudes to brightness. readStarFile loads a whole file and hands it to
 * parseStarCatalogue, which splits it into lines for parseStarLine. Every number goes through
 * readNumber. The built-in text is made once and kept for the life of the process.
 */
#include "globe_drivers/sky_simple/SkyStars.h"

#include <osgEarth/Notify>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

namespace {

// strtod skips leading blanks, and only spaces, tabs and carriage returns may follow the number.
// Infinities, NaN and out-of-range values that strtod turns into infinity are refused, so out is
// written only on success.
bool readNumber(const std::string& text, double& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    if (*end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

}  // namespace

bool parseStarLine(const std::string& line, StarRecord& star)
{
    const size_t c1 = line.find(',');
    if (c1 == std::string::npos)
        return false;
    const size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    const size_t c3 = line.find(',', c2 + 1);
    if (c3 == std::string::npos)
        return false;
    // Filled in a local so star stays untouched if any field fails; a fourth comma lands in the
    // magnitude field and fails it.
    StarRecord s;
    s.name = line.substr(0, c1);
    if (!readNumber(line.substr(c1 + 1, c2 - c1 - 1), s.ra) || !readNumber(line.substr(c2 + 1, c3 - c2 - 1), s.decl) ||
        !readNumber(line.substr(c3 + 1), s.magnitude))
        return false;
    star = s;
    return true;
}

std::vector<StarRecord> parseStarCatalogue(const std::string& text, double minMagnitude)
{
    std::vector<StarRecord> stars;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        StarRecord star;
        // The default limit −1 keeps every star at magnitude −1 or fainter; a brighter one such as
        // −1.5 is dropped.
        if (parseStarLine(line, star) && star.magnitude >= minMagnitude)
            stars.push_back(star);
    }
    return stars;
}

bool readStarFile(const std::string& path, double minMagnitude, std::vector<StarRecord>& stars)
{
    stars.clear();
    // Read-only: a catalogue needs no write access.
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in) {
        OE_WARN << "Warning: Unable to open file star file \"" << path << "\"" << std::endl;
        return false;
    }
    std::ostringstream content;
    // Binary mode keeps carriage returns, which readNumber accepts.
    content << in.rdbuf();
    stars = parseStarCatalogue(content.str(), minMagnitude);
    return true;
}

double minStarMagnitudeFrom(const char* value)
{
    double magnitude = -1.0;
    if (value && readNumber(value, magnitude))
        return magnitude;
    return -1.0;
}

float starBrightness(double magnitude, double minMagnitude, double maxMagnitude)
{
    const double span = maxMagnitude - minMagnitude;
    // The negated test also catches a zero, negative or NaN span. For magnitudes 0.03 to 7.96,
    // magnitude 4 gives 3.96 / 7.93 ≈ 0.50.
    if (!(span > 0.0))
        return 1.0f;
    return static_cast<float>((maxMagnitude - magnitude) / span);
}

namespace {

// A sky's worth of stars spread over the sphere, fainter ones far more common, with the
// catalogue's bounds held by a few fixed lines.
std::string makeBuiltInCatalogue()
{
    const int kLines = 9092;
    std::string text;
    text.reserve(kLines * 56);
    auto add = [&text](const char* name, double ra, double decl, double magnitude) {
        char line[128];
        std::snprintf(line, sizeof(line), "%-10.10s,%.15g,%.15g,%.2f\n", name, ra, decl, magnitude);
        text += line;
    };
    text += "          ,0.0351079691843475,0.789397876266602,6.7\n";
    text += " 33    Psc,0.0488020910076876,-0.0749182581418566,4.61\n";
    add("", 0.0104, 0.42, 5.12);
    add("", 6.3527, -0.31, 6.05);
    add("", 1.7, -1.5336, 5.47);
    add("", 4.9, 1.5580, 4.38);
    add(" 9Alp CMa", 1.76779, -0.291751, 0.03);
    add("", 3.1, 0.2, 7.96);
    const char* const constellations[] = {"And", "Aql", "Ari", "Aur", "Boo", "Cas", "Cen", "Cyg",
                                          "Dra", "Gem", "Her", "Leo", "Ori", "Peg", "Sco", "UMa"};
    // A fixed seed gives the same sky on every run. Each call is one xorshift step, and the top 53
    // bits are scaled into [0, 1).
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto uniform = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (state >> 11) * (1.0 / 9007199254740992.0);
    };
    for (int i = 8; i < kLines; ++i) {
        const double ra = 0.0104 + uniform() * (6.3527 - 0.0104);
        // asin of a uniform value spreads declinations evenly over the sphere's area. The clamp
        // keeps them within the fixed lines' bounds, as the ranges of ra and of magnitude (0.06 to
        // 7.96) already do.
        const double decl = std::max(-1.5336, std::min(1.5580, std::asin(2.0 * uniform() - 1.0)));
        // Star counts grow about threefold per magnitude.
        const double magnitude = 7.96 - 7.9 * std::pow(uniform(), 4.0);
        char name[16] = "";
        // Every 23rd line gets a padded name: i = 23 gives "  2    Aql".
        if (i % 23 == 0)
            std::snprintf(name, sizeof(name), "%3d    %s", 1 + (i / 23) % 99, constellations[(i / 23) % 16]);
        add(name, ra, decl, std::round(magnitude * 100.0) / 100.0);
    }
    return text;
}

}  // namespace

const std::string& builtInStarCatalogue()
{
    // Built on the first call; C++ makes this static's initialisation thread-safe.
    static const std::string text = makeBuiltInCatalogue();
    return text;
}

}}}  // namespace osgEarth::Drivers::SimpleSky

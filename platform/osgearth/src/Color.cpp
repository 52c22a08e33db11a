/*
 * Converts colours between "#rrggbb[aa]" text and float RGBA and reads and writes them as Config
 * values. Parsing gives four bytes that are divided by 255, and writing clamps, rounds and prints
 * two lowercase hex digits per channel.
 */
#include <osgEarthSymbology/Color>

#include <algorithm>
#include <cmath>

namespace osgEarth {
namespace Symbology {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses "#rrggbb[aa]" into four bytes in text order; false for anything else.
bool parseHtml(const std::string& text, unsigned char bytes[4])
{
    std::string t = trim(text);
    // Only one leading '#' is removed, and it is optional.
    if (!t.empty() && t[0] == '#')
        t.erase(0, 1);
    if (t.size() != 6 && t.size() != 8)
        return false;
    // Six digits leave the alpha opaque, and eight digits overwrite it. "#ff8000" gives
    // 255,128,0,255.
    bytes[3] = 255;
    for (std::size_t i = 0; i < t.size(); i += 2)
    {
        const int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

int toByte(float v)
{
    // Clamps to [0,1] and rounds to nearest, so 0.5 gives lround(127.5) = 128.
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

const Color Color::White(1, 1, 1, 1);
const Color Color::Black(0, 0, 0, 1);

// Text that does not parse leaves opaque black.
Color::Color(const std::string& html) : osg::Vec4f(0, 0, 0, 1)
{
    unsigned char b[4];
    if (parseHtml(html, b))
        set(b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f);
}

std::string Color::toHTML() const
{
    static const char* const hex = "0123456789abcdef";
    const int bytes[4] = {toByte(r()), toByte(g()), toByte(b()), toByte(a())};
    std::string out = "#";
    for (int byte : bytes)
    {
        // Alpha is always written, so the output always has eight digits: White becomes
        // "#ffffffff".
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

Config toConfig(const std::string& key, const Color& color)
{
    return Config(key, color.toHTML());
}

bool readValue(const Config& c, Color& out)
{
    unsigned char b[4];
    // Checking first leaves out unchanged when the text is not a colour.
    if (!parseHtml(c.value(), b))
        return false;
    out = Color(c.value());
    return true;
}

}  // namespace Symbology
}  // namespace osgEarth

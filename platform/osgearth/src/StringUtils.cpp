/*
 * Converts values to and from text. Numbers are written with std::to_chars, which gives the
 * shortest text that reads back to the same value, and read with std::from_chars, which rejects
 * partial matches. Booleans accept several spellings. Small trimming, case and search helpers are
 * included, plus a three-component vector parser that falls back per component.
 */
#include <osgEarth/StringUtils>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace osgEarth {

namespace {

template <typename F>
std::string realToString(F value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // 64 bytes is well above the roughly two dozen characters the shortest form of a double needs.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value);
    return std::string(buf, r.ptr);
}

// The text with spaces trimmed and one leading '+' dropped (from_chars refuses it).
std::string numberText(const std::string& text)
{
    std::string t = trim(text);
    // Only one '+' is dropped, and never before '-'. '+5' becomes '5', while '+-5' and a lone '+'
    // are kept and then fail to parse.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-')
        t.erase(0, 1);
    return t;
}

template <typename N>
bool parseNumber(const std::string& text, N& out)
{
    const std::string t = numberText(text);
    if (t.empty())
        return false;
    N value{};
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    // Trailing text, overflow and, for unsigned types, a leading '-' all fail, and out is left
    // untouched on failure.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return false;
    out = value;
    return true;
}

}  // namespace

std::string toString(double value) { return realToString(value); }
std::string toString(float value) { return realToString(value); }
std::string toString(bool value) { return value ? "true" : "false"; }
std::string toString(const std::string& value) { return value; }

bool parseValue(const std::string& text, double& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, float& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, int& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, unsigned& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, long& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, unsigned long& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, long long& out) { return parseNumber(text, out); }
bool parseValue(const std::string& text, unsigned long long& out) { return parseNumber(text, out); }

bool parseValue(const std::string& text, bool& out)
{
    // Case and surrounding spaces are ignored, so ' Yes ' is true. '2' fails and leaves out
    // unchanged.
    const std::string t = toLower(trim(text));
    if (t == "true" || t == "yes" || t == "on" || t == "1")
    {
        out = true;
        return true;
    }
    if (t == "false" || t == "no" || t == "off" || t == "0")
    {
        out = false;
        return true;
    }
    return false;
}

bool parseValue(const std::string& text, std::string& out)
{
    // Always succeeds and keeps the text verbatim, with no trimming.
    out = text;
    return true;
}

std::string trim(const std::string& text)
{
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto b = std::find_if_not(text.begin(), text.end(), isSpace);
    // The backward scan stops at b, so an all-space string gives b == e and an empty result rather
    // than a reversed range.
    auto e = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(b), isSpace).base();
    return std::string(b, e);
}

std::string toLower(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ciEquals(const std::string& a, const std::string& b)
{
    // Checking the sizes first skips lower-casing two strings that cannot be equal.
    return a.size() == b.size() && toLower(a) == toLower(b);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clamps the count to the length of text, so a prefix longer than text simply fails to
    // match.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string& replaceIn(std::string& text, const std::string& pattern, const std::string& replacement)
{
    // An empty pattern would match at every position without ever advancing.
    if (pattern.empty())
        return text;
    // The search resumes after the inserted replacement, so that text is never rescanned. For
    // example, replacing 'a' with 'aa' in 'aa' gives 'aaaa'.
    for (std::string::size_type pos = text.find(pattern); pos != std::string::npos;
         pos = text.find(pattern, pos + replacement.size()))
    {
        text.replace(pos, pattern.size(), replacement);
    }
    return text;
}

osg::Vec3f stringToVec3f(const std::string& text, const osg::Vec3f& fallback)
{
    std::string t = text;
    // Commas become spaces, so '1,2,3' and '1 2 3' read the same.
    std::replace(t.begin(), t.end(), ',', ' ');
    std::istringstream in(t);
    osg::Vec3f out = fallback;
    for (int i = 0; i < 3; ++i)
    {
        std::string word;
        if (!(in >> word))
            break;
        // A missing word keeps that component of fallback. Each word that is present goes through
        // as<float>, with the matching fallback component as its default.
        out[i] = as<float>(word, fallback[i]);
    }
    return out;
}

std::string vec3fToString(const osg::Vec3f& v)
{
    return toString(v.x()) + " " + toString(v.y()) + " " + toString(v.z());
}

}  // namespace osgEarth

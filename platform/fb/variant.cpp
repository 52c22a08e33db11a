/*
 * Converts script values between the page's loose types and the C++ types a plug-in method or
 * property needs. Each convert_cast specialization checks the held alternative in turn and either
 * returns a converted value or raises bad_variant_cast through cannotConvert. Text goes through
 * parseNumber, and numbers become text through numberText. The integer targets other than a stored
 * int all pass through the double conversion, then truncation and a range check in integerFrom.
 */
#include "fb/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace FB {

namespace {

// Every failed conversion ends here, with the held type's name and the target in the message, for
// example "cannot convert list to int".
[[noreturn]] void cannotConvert(const variant& v, const char* to)
{
    throw bad_variant_cast(std::string("Invalid data conversion: cannot convert ") + v.typeName() +
                           " to " + to);
}

bool parseNumber(const std::string& text, double& out)
{
    // Leading and trailing blanks are ignored, so "  42\n" reads as 42.
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        out = 0.0;  // an empty text is zero, as in the page
        return true;
    }
    size_t e = text.find_last_not_of(" \t\r\n");
    std::string s = text.substr(b, e - b + 1);
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    // The whole trimmed text must be consumed and must not overflow: "12abc" stops early and
    // fails, as does "1e999", which sets ERANGE.
    return end == s.c_str() + s.size() && errno != ERANGE;
}

// The page's own way of writing a number: integers without a fraction, others with the
// fewest digits that read back to the same value.
std::string numberText(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Whole values below 1e21 print with no fraction or exponent: 3.0 gives "3" and -0.0 gives
    // "-0".
    if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
    }
    // Tries 15, 16, then 17 significant digits and keeps the first that reads back exactly. 0.1
    // stops at 15 as "0.1". If none matches, the 17-digit form is what stays in buf.
    for (int prec = 15; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d)
            break;
    }
    return buf;
}

template <class I>
I integerFrom(const variant& v, const char* to)
{
    double d = v.convert_cast<double>();
    if (!std::isfinite(d))
        cannotConvert(v, to);
    // Truncates toward zero before the range check: 3.9 becomes 3 and -3.9 becomes -3. For
    // unsigned int, "-1" is rejected as out of range rather than wrapping.
    d = std::trunc(d);
    if (d < double(std::numeric_limits<I>::min()) || d > double(std::numeric_limits<I>::max()))
        throw bad_variant_cast(std::string("Invalid data conversion: value out of range for ") + to);
    return static_cast<I>(d);
}

}  // namespace

variant::variant(unsigned int v)
{
    // Values above INT_MAX are stored as double. For example, 3000000000u still converts to
    // unsigned int, but it fails convert_cast<int> as out of range.
    if (v <= unsigned(std::numeric_limits<int>::max()))
        _value = int(v);
    else
        _value = double(v);
}

variant::variant(long v)
{
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
        _value = int(v);
    else
        _value = double(v);
}

const char* variant::typeName() const
{
    // The indices follow the order of the alternatives in _value. Index 5, the last alternative,
    // is the list.
    switch (_value.index()) {
    case 0: return "empty";
    case 1: return "bool";
    case 2: return "int";
    case 3: return "double";
    case 4: return "string";
    default: return "list";
    }
}

template <>
bool variant::convert_cast<bool>() const
{
    if (empty())
        return false;
    if (auto b = std::get_if<bool>(&_value))
        return *b;
    if (auto i = std::get_if<int>(&_value))
        return *i != 0;
    // NaN counts as false, like zero.
    if (auto d = std::get_if<double>(&_value))
        return *d != 0.0 && !std::isnan(*d);
    if (auto s = std::get_if<std::string>(&_value)) {
        // Only these exact spellings are accepted, so "True" or "2" fall through to the error.
        if (*s == "true" || *s == "1" || *s == "yes")
            return true;
        if (*s == "false" || *s == "0" || *s == "no" || s->empty())
            return false;
    }
    cannotConvert(*this, "bool");
}

template <>
double variant::convert_cast<double>() const
{
    if (empty())
        return 0.0;
    if (auto b = std::get_if<bool>(&_value))
        return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<int>(&_value))
        return *i;
    if (auto d = std::get_if<double>(&_value))
        return *d;
    // A list, or text that parseNumber rejects, ends in cannotConvert.
    if (auto s = std::get_if<std::string>(&_value)) {
        double d = 0.0;
        if (parseNumber(*s, d))
            return d;
    }
    cannotConvert(*this, "double");
}

template <>
float variant::convert_cast<float>() const
{
    return static_cast<float>(convert_cast<double>());
}

template <>
int variant::convert_cast<int>() const
{
    // A stored int is returned as is. Every other type goes through the double conversion, so true
    // becomes 1 and "7.8" becomes 7.
    if (auto i = std::get_if<int>(&_value))
        return *i;
    return integerFrom<int>(*this, "int");
}

template <>
unsigned int variant::convert_cast<unsigned int>() const
{
    return integerFrom<unsigned int>(*this, "unsigned int");
}

template <>
long variant::convert_cast<long>() const
{
    return integerFrom<long>(*this, "long");
}

template <>
std::string variant::convert_cast<std::string>() const
{
    if (empty())
        return std::string();
    if (auto s = std::get_if<std::string>(&_value))
        return *s;
    if (auto b = std::get_if<bool>(&_value))
        return *b ? "true" : "false";
    if (auto i = std::get_if<int>(&_value))
        return std::to_string(*i);
    // A double such as 2.5 becomes "2.5", and 2.0 becomes "2". A list cannot become text.
    if (auto d = std::get_if<double>(&_value))
        return numberText(*d);
    cannotConvert(*this, "string");
}

template <>
VariantList variant::convert_cast<VariantList>() const
{
    if (auto l = std::get_if<VariantList>(&_value))
        return *l;
    if (empty())
        return VariantList();
    // A single non-list value becomes a list of one, so a method that wants a list also takes a
    // lone value.
    return VariantList{*this};
}

template <>
variant variant::convert_cast<variant>() const
{
    return *this;
}

}  // namespace FB

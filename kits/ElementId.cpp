/*
 * Reads integer element ids out of element names. pickElementId takes the first bracket pair or,
 * failing that, the last of three or more colon-separated parts. scheduleElementId and
 * selectorElementIdText take the last bracket pair or the text after the last colon.
 * readElementIdNumber does the reading for every numeric rule.
 */
#include "kits/ElementId.h"

#include <climits>
#include <vector>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text that the last-brackets rule (schedule and selector) reads the number from, or
// nothing when the name has neither usable brackets nor a colon.
std::optional<std::string_view> lastBracketsOrColonText(std::string_view name)
{
    const auto open = name.rfind('[');
    const auto close = name.rfind(']');
    // An empty last pair "[]" falls through to the colon rule; a ']' before the last '[' means the
    // text runs to the end of the name.
    if (open != std::string_view::npos && close != std::string_view::npos && close != open + 1) {
        const auto from = open + 1;
        return close > open ? name.substr(from, close - from) : name.substr(from);
    }
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return name.substr(colon + 1);
}

}  // namespace

// Only a leading integer is read, and anything after its digits is ignored: " -12abc" gives −12.
std::optional<int> readElementIdNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Accumulate as a negative number so INT_MIN stays readable.
    long long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 - (text[i] - '0');
        if (value < static_cast<long long>(INT_MIN))
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    if (!negative) {
        // "2147483648" fits while negative and is refused here; "-2147483648" gives INT_MIN.
        if (-value > static_cast<long long>(INT_MAX))
            return std::nullopt;
        value = -value;
    }
    return static_cast<int>(value);
}

std::optional<int> pickElementId(std::string_view name)
{
    const auto open = name.find('[');
    const auto close = name.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos) {
        const auto from = open + 1;
        // "Wall[42]x" reads 42; in "x]y[5" the first ']' comes before the '[', so the text after
        // '[' is read and gives 5.
        return readElementIdNumber(close > open ? name.substr(from, close - from)
                                                : name.substr(from));
    }

    // Empty parts between adjacent or outer colons do not count.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto colon = name.find(':', start);
        if (colon == std::string_view::npos)
            colon = name.size();
        if (colon > start)
            parts.push_back(name.substr(start, colon - start));
        start = colon + 1;
    }
    // "a:b:7" gives 7, while "a::7" has only two parts and gives nothing.
    if (parts.size() < 3)
        return std::nullopt;
    return readElementIdNumber(parts.back());
}

std::optional<int> scheduleElementId(std::string_view name)
{
    const auto text = lastBracketsOrColonText(name);
    return text ? readElementIdNumber(*text) : std::nullopt;
}

std::string selectorElementIdText(std::string_view name)
{
    const auto text = lastBracketsOrColonText(name);
    return text ? std::string(*text) : std::string();
}

/*
 * Formats a double as its shortest round-trip decimal text with std::to_chars into a stack buffer.
 */
#include "util/ShortestNumber.h"

#include <charconv>

namespace GeovelaUtil {

std::string shortestNumber(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

}  // namespace GeovelaUtil

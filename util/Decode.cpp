/*
 * Percent-decodes text one character at a time, turning "+" into a space and "%" followed by two
 * upper-case hex digits into that byte.
 */
#include "util/Decode.h"

namespace GeovelaUtil {

namespace {

int hexValue(char c)
{
    // Only 0-9 and A-F count; a lower-case digit gives -1 and so is not decoded.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 1 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                // For "%2B", 2*16 + 11 = 43 is the byte; i then skips the two digits.
                out += char(high * 16 + low);
                i += 2;
            }
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace GeovelaUtil

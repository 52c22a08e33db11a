// libFuzzer target for percent-decoding, which takes text straight from page script.
#include "util/Decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Every byte as "%XY" with upper-case digits: decoding it must give the bytes back.
std::string encodeAll(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = GeovelaUtil::decode(text);
    // Decoding never lengthens a text.
    if (decoded.size() > text.size())
        std::abort();
    if (GeovelaUtil::decode(encodeAll(text)) != text)
        std::abort();
    // A text without '%' or '+' passes unchanged.
    if (text.find_first_of("%+") == std::string::npos && decoded != text)
        std::abort();
    return 0;
}

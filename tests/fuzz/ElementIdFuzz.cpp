// libFuzzer target for the element-id rules, which read names written into model files.
#include "kits/ElementId.h"
#include "FuzzCheck.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The C library's own reading of a number, limited to int.
std::optional<int> libcNumber(std::string_view text)
{
    const std::string s(text);  // stops at an embedded NUL, as the reader does
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

std::string withoutIdMarks(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c != '[' && c != ']' && c != ':')
            out += c;
    return out;
}

}  // namespace

// The first four bytes give an id, the rest is a name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto id = takeLeading<std::int32_t>(data, size);
    const std::string_view name(reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(readElementIdNumber(name) == libcNumber(name));
    pickElementId(name);
    // The selector hands on the very text whose number the schedule reads.
    FUZZ_CHECK(scheduleElementId(name) == readElementIdNumber(selectorElementIdText(name)));

    // Built names: whatever surrounds the id, each rule finds it.
    const std::string plain = withoutIdMarks(name);
    const std::string number = std::to_string(id);
    FUZZ_CHECK(!pickElementId(plain) && !scheduleElementId(plain) && selectorElementIdText(plain).empty());
    const std::string bracketed = plain + " [" + number + "]";
    FUZZ_CHECK(pickElementId(bracketed) == id && scheduleElementId(bracketed) == id);
    FUZZ_CHECK(selectorElementIdText(bracketed) == number);
    const std::string colons = "Basic Wall:Generic" + plain + ":" + number;
    FUZZ_CHECK(pickElementId(colons) == id && scheduleElementId(colons) == id);
    return 0;
}

#pragma once

#include <string>

namespace GeovelaUtil {

// Percent-decoding of texts from page script: "+" is a space, "%XY" with upper-case hex
// digits is that byte; a "%" without two such digits after it is dropped, except at the end.
std::string decode(const std::string& text);

}  // namespace GeovelaUtil

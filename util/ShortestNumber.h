#pragma once

#include <string>

namespace GeovelaUtil {

// The shortest decimal text that reads back to exactly the same double (116.397 stays
// "116.397", 0.1 + 0.2 gives "0.30000000000000004"); exponent form only where it is shorter.
// Infinities and NaN give "inf", "-inf" and "nan".
std::string shortestNumber(double value);

}  // namespace GeovelaUtil

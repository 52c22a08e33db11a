#pragma once

#include <stdexcept>
#include <string>

namespace FB {

// An error the page sees as a script exception thrown by the call it made.
class script_error : public std::runtime_error {
public:
    explicit script_error(const std::string& message) : std::runtime_error(message) {}
};

// A value that cannot become the type a method or property needs.
class bad_variant_cast : public script_error {
public:
    explicit bad_variant_cast(const std::string& message) : script_error(message) {}
};

}  // namespace FB

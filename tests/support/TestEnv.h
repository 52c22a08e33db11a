#pragma once

#include <optional>
#include <string>

namespace skyvue::test {

// Points DISPLAY at the Xvfb server the CTest "display" fixture started, when the
// fixture wrote its display file; otherwise keeps the DISPLAY already set.
// Returns false when no display is known at all.
bool useTestDisplay();

// Xlib must be told before any thread of the process opens a display.
void initThreadedX();

// A fresh, empty folder for one test (under the build's "testdata" folder), created on call;
// the path ends with '/'.
std::string makeTempDir(const std::string& name);

// Sets an environment variable (or unsets it, for no value) for the life of the object, and
// puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ScopedEnv(const char* name, const char* value)
        : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt)
    {
    }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    std::optional<std::string> _old;
};

}  // namespace skyvue::test

#pragma once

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

}  // namespace skyvue::test

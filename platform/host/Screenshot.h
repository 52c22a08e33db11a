#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace skyvue::host {

// What the window shows on screen, top row first, 8-bit RGB.
struct Capture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the window's pixels from the server; throws std::runtime_error when it cannot.
Capture captureWindow(::Display* display, ::Window window, int x, int y, unsigned width, unsigned height);

// Writes the capture as a PNG file; false when it cannot.
bool writePng(const Capture& capture, const std::string& path);

}  // namespace skyvue::host

/*
 * Copies a window region from the X server into a top-row-first RGB buffer, then writes that
 * buffer as a PNG file through osgDB. captureWindow splits each TrueColor pixel into channels
 * using the image's masks. writePng flips the rows into osg::Image's bottom-first order and
 * creates the target folder before writing.
 */
#include "host/Screenshot.h"

#include <osg/Image>
#include <osgDB/FileUtils>
#include <osgDB/FileNameUtils>
#include <osgDB/WriteFile>

#include <X11/Xutil.h>

#include <cstring>
#include <stdexcept>

namespace skyvue::host {

namespace {

// Position and width of a channel in a TrueColor pixel.
int shiftOf(unsigned long mask)
{
    // Counts the mask's trailing zero bits, giving how far a channel sits from bit 0. For 0xff0000
    // this is 16, and a zero mask gives 0.
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

Capture captureWindow(::Display* display, ::Window window, int x, int y, unsigned width, unsigned height)
{
    // Flushes pending requests and waits for the server, so drawing already sent is included in
    // the read.
    XSync(display, False);
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image)
        throw std::runtime_error("cannot read the window's pixels");
    Capture capture;
    capture.width = width;
    capture.height = height;
    capture.rgb.resize(size_t(width) * height * 3);
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    for (unsigned row = 0; row < height; ++row)
        for (unsigned col = 0; col < width; ++col) {
            unsigned long p = XGetPixel(image, int(col), int(row));
            // Three bytes per pixel in row-major order, so pixel (col 2, row 1) of a 4-wide image
            // starts at byte (1*4+2)*3 = 18.
            uint8_t* out = &capture.rgb[(size_t(row) * width + col) * 3];
            // Masking and then shifting moves the channel down to bit 0, and the cast keeps its
            // low 8 bits.
            out[0] = uint8_t((p & image->red_mask) >> rs);
            out[1] = uint8_t((p & image->green_mask) >> gs);
            out[2] = uint8_t((p & image->blue_mask) >> bs);
        }
    XDestroyImage(image);
    return capture;
}

bool writePng(const Capture& capture, const std::string& path)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(int(capture.width), int(capture.height), 1, GL_RGB, GL_UNSIGNED_BYTE);
    // osg::Image keeps its rows bottom first.
    const size_t rowBytes = size_t(capture.width) * 3;
    for (unsigned row = 0; row < capture.height; ++row)
        std::memcpy(image->data(0, int(capture.height - 1 - row)), &capture.rgb[row * rowBytes], rowBytes);
    std::string folder = osgDB::getFilePath(path);
    // A bare file name has no folder to create.
    if (!folder.empty())
        osgDB::makeDirectory(folder);
    return osgDB::writeImageFile(*image, path);
}

}  // namespace skyvue::host

#pragma once
// Tile files as OSG writes them, and the byte patches that make hostile ones of them.
#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Options>
#include <osgDB/Registry>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>

namespace skyvue::test {

// The image in the format of the extension.
inline std::string imageBytes(const osg::Image& image, const std::string& extension)
{
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    EXPECT_NE(writer, nullptr) << extension;
    std::ostringstream out;
    if (writer) {
        EXPECT_TRUE(writer->writeImage(image, out, nullptr).success()) << extension;
    }
    return out.str();
}

// The object in OSG's native format of the extension ("osgt" as text), with writer options.
inline std::string objectBytes(const osg::Object& object, const std::string& extension, const char* options = "")
{
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    EXPECT_NE(writer, nullptr) << extension;
    std::ostringstream out;
    osg::ref_ptr<osgDB::Options> o = new osgDB::Options(options);
    if (extension == "osgt")
        o->setPluginStringData("fileType", "Ascii");
    if (writer) {
        EXPECT_TRUE(writer->writeObject(object, out, o.get()).success()) << extension;
    }
    return out.str();
}

// Heights as a one-channel 16-bit image, as elevation tiles hold them: whole metres in two's
// complement (also where the type is unsigned, as PNG's samples are), -32768 where a post has no
// height (not a number, or at or below -32768); heights above 32767 are cut to it. Row 0 is the
// heightfield's row 0 (the south edge).
inline osg::ref_ptr<osg::Image> heightImage16(const osg::HeightField& hf, GLenum type = GL_UNSIGNED_SHORT)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(int(hf.getNumColumns()), int(hf.getNumRows()), 1, GL_LUMINANCE, type);
    for (unsigned r = 0; r < hf.getNumRows(); ++r)
        for (unsigned c = 0; c < hf.getNumColumns(); ++c) {
            const float h = hf.getHeight(c, r);
            const int16_t sample = !(h > -32768.0f) ? INT16_MIN : h >= 32767.0f ? INT16_MAX : int16_t(std::lround(h));
            std::memcpy(image->data(int(c), int(r)), &sample, sizeof(sample));
        }
    return image;
}

// Replaces the first run of the little-endian words from by to.
inline std::string patchWords(std::string bytes, std::initializer_list<uint32_t> from,
                              std::initializer_list<uint32_t> to)
{
    std::string a, b;
    for (uint32_t v : from) a.append(reinterpret_cast<const char*>(&v), 4);
    for (uint32_t v : to) b.append(reinterpret_cast<const char*>(&v), 4);
    const size_t at = bytes.find(a);
    EXPECT_NE(at, std::string::npos) << "no such words to patch";
    if (at != std::string::npos)
        bytes.replace(at, a.size(), b);
    return bytes;
}

}  // namespace skyvue::test

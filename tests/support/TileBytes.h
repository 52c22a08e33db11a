#pragma once
// Tile files as OSG writes them, and the byte patches that make hostile ones of them.
#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/Options>
#include <osgDB/Registry>

#include <cstdint>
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
    if (writer)
        EXPECT_TRUE(writer->writeImage(image, out, nullptr).success()) << extension;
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
    if (writer)
        EXPECT_TRUE(writer->writeObject(object, out, o.get()).success()) << extension;
    return out.str();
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

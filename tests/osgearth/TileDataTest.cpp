// What a tile's bytes may be: the checks that stand between a tile server and the code that
// copies, resamples and uploads tiles.
#include "support/ScopedSettings.h"
#include "support/TileBytes.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/TileData>
#include <osgEarth/TileReadSettings>

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

using namespace osgEarth;
using TileData::Kind;
using TileData::Origin;
using skyvue::test::heightImage16;
using skyvue::test::imageBytes;
using skyvue::test::objectBytes;
using skyvue::test::patchWords;

namespace {

// Fills every byte with its index times 7, truncated to a byte, so neighbouring bytes differ and
// any reordering shows in a byte comparison. For example, byte 37 holds 259 mod 256 = 3. With
// GL_UNSIGNED_SHORT, the bytes are filled the same way, so each 16-bit value is built from two
// such bytes.
osg::ref_ptr<osg::Image> gradient(int s, int t, GLenum format, GLenum type = GL_UNSIGNED_BYTE)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, 1, format, type);
    unsigned char* p = image->data();
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) p[i] = static_cast<unsigned char>(i * 7);
    return image;
}

// Two colours, the bottom half red and the top half blue: a picture lossy coding keeps.
osg::ref_ptr<osg::Image> halves(int s, int t)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int r = 0; r < t; ++r)
        for (int c = 0; c < s; ++c) {
            unsigned char* p = image->data(c, r);
            // Row 0 is the first row in memory. So for t = 16, rows 0 to 7 are red (200, 40, 40)
            // and rows 8 to 15 are blue (40, 40, 200).
            const bool bottom = r < t / 2;
            p[0] = bottom ? 200 : 40;
            p[1] = 40;
            p[2] = bottom ? 40 : 200;
        }
    return image;
}

// Post (c, r) holds 100 r + c. In a 3 x 2 field, the last post (2, 1) is 102. In a 3 x 3 field,
// post (2, 2) is 202 and post (0, 0) is 0.
osg::ref_ptr<osg::HeightField> heights(unsigned columns, unsigned rows)
{
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(columns, rows);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) hf->setHeight(c, r, 100.0f * r + c);
    return hf;
}

// The reflected CRC-32 with polynomial 0xedb88320, as PNG chunks use it. The expression 0u - (crc
// & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only
// on those bits. The register starts at all ones and is complemented at the end.
uint32_t crc32(const unsigned char* p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the most significant byte first into bytes[at] through bytes[at + 3]; for example, 65536
// becomes 00 01 00 00. The string must already be at least at + 4 long.
void putBigEndian(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// A PNG whose header states other sides, its checksum made to match.
std::string pngStating(std::string png, uint32_t width, uint32_t height)
{
    // In a PNG, the 8-byte signature is followed by the IHDR chunk: its length at 8, its type at
    // 12, width at 16 and height at 20. Its 13 data bytes end at 28, and its CRC sits at 29.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    // The IHDR CRC covers the 4 type bytes plus the 13 data bytes, which gives the 17 bytes from
    // offset 12. Recomputing it lets the stated sides be refused for their values rather than for
    // a bad checksum.
    putBigEndian(png, 29, crc32(reinterpret_cast<const unsigned char*>(png.data()) + 12, 17));
    return png;
}

// Replaces the last occurrence of a float's bytes.
std::string patchFloat(std::string bytes, float from, float to)
{
    // The float's four bytes are taken in host byte order, as the binary OSG writer stored them in
    // the bytes given.
    const std::string a(reinterpret_cast<const char*>(&from), 4), b(reinterpret_cast<const char*>(&to), 4);
    const size_t at = bytes.rfind(a);
    // If the bytes are missing, the test fails here and the bytes are returned unchanged.
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        bytes.replace(at, 4, b);
    return bytes;
}

// The image as a CMYK (or YCCK) JPEG file with libjpeg's Adobe segment, the inks stored inverted
// as Photoshop stores them.
std::string cmykJpeg(const osg::Image& rgb, J_COLOR_SPACE space)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Errors go through libjpeg's standard error manager. It must be set before
    // jpeg_create_compress.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // With a null buffer, jpeg_mem_dest lets libjpeg allocate the output with malloc, which is why
    // std::free releases it further down.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = rgb.s();
    info.image_height = rgb.t();
    info.input_components = 4;
    // libjpeg needs in_color_space set before jpeg_set_defaults, which reads it.
    // jpeg_set_colorspace then picks the stored space, CMYK or YCCK, from the same four-channel
    // input.
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, space);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(4 * rgb.s());
    while (info.next_scanline < info.image_height) {
        const int t = rgb.t() - 1 - int(info.next_scanline);  // the file's first row is the top
        for (int s = 0; s < rgb.s(); ++s) {
            const unsigned char* p = rgb.data(s, t);
            // k is the black ink, 255 minus the brightest channel. Each colour ink is (255 - p -
            // k) * 255 / (255 - k), stored inverted as 255 - ink. For red (200, 40, 40), k = 55
            // and K is stored as 200. Cyan is 0, stored as 255, and magenta and yellow are 160 *
            // 255 / 200 = 204, stored as 51.
            const unsigned char k = 255 - std::max({p[0], p[1], p[2]});
            for (int c = 0; c < 3; ++c)
                row[4 * s + c] = k == 255 ? 255 : 255 - (255 - p[c] - k) * 255 / (255 - k);
            row[4 * s + 3] = 255 - k;
        }
        JSAMPROW r = row.data();
        // Each call writes one scanline, advancing next_scanline until the loop ends.
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A gzip stream of n zero bytes, made a piece at a time.
std::string gzipOfZeros(size_t n)
{
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    // windowBits of 15 + 16 asks zlib for a gzip wrapper around the deflate data. The memory level
    // is 9 and the compression level is 9.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(65536, 0), out(65536);
    std::string bytes;
    // Feeds at most 64 KiB of zeros per pass and asks for Z_FINISH only with the last piece. For n
    // = 0, the loop never runs and the result is empty.
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min(zeros.size(), n - done);
        done += piece;
        z.next_in = zeros.data();
        z.avail_in = uInt(piece);
        // Drains output until a call leaves room in the buffer. That means deflate has taken all
        // of this piece's input (and, after Z_FINISH, written the trailer).
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, done == n ? Z_FINISH : Z_NO_FLUSH);
            bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return bytes;
}

// An OSG file that states zlib compression, followed by the given stream.
std::string compressedOsgFile(const std::string& stream)
{
    // An empty heightfield is written only to get a file header that states zlib compression. Its
    // own compressed body is dropped, so whatever stream is given becomes the body.
    const std::string compressed = objectBytes(*osg::ref_ptr<osg::HeightField>(new osg::HeightField), "osgb",
                                               "Compressor=zlib");
    return compressed.substr(0, 28) + stream;  // the header, then the text "zlib"
}

TEST(TileData, HostileAndDamagedTilesAreRefused)
{
    // One sound file of each kind, from which the damaged cases below are cut or patched.
    const std::string png = imageBytes(*gradient(8, 8, GL_RGB), "png");
    const std::string jpeg = imageBytes(*gradient(16, 16, GL_RGB), "jpg");
    const std::string hf = objectBytes(*heights(3, 2), "osgb");
    std::string badCrc = png;
    badCrc[png.size() - 20] ^= 0x55;  // inside the image data
    // 102 is the last post of heights(3, 2), so the NaN replaces the final stored height.
    std::string nan = patchFloat(hf, 102.0f, std::numeric_limits<float>::quiet_NaN());
    // Well-formed markers around a scan that stops short: libjpeg would fill the rest with grey.
    const size_t scan = jpeg.find("\xff\xda");
    const std::string shortScan = jpeg.substr(0, scan == std::string::npos ? 0 : scan + 20) + "\xff\xd9";

    struct Case {
        const char* what;
        std::string bytes;
        Kind kind;
        const char* reason;  // part of the refusal
    };
    // The length is given for the garbage bytes because they hold a zero byte, which would
    // otherwise end the literal after three bytes. The reason column is matched as a substring of
    // the message, so a wording change in decode breaks these cases.
    const Case cases[] = {
        {"an empty reply", "", Kind::Image, "empty"},
        {"an HTML error page", "<html><body><h1>Not Found</h1></body></html>", Kind::Image, "not a PNG"},
        {"garbage", std::string("\x13\x37\x00\xff garbage bytes", 18), Kind::HeightField, "not a PNG"},
        {"a PNG cut in half", png.substr(0, png.size() / 2), Kind::Image, "PNG"},
        {"a PNG without its end", png.substr(0, png.size() - 12), Kind::Image, "PNG"},
        {"a PNG with a damaged checksum", badCrc, Kind::Image, "PNG"},
        {"a PNG stating 65536 x 65536", pngStating(png, 65536, 65536), Kind::Image, "PNG"},
        {"a PNG stating 0 x 8", pngStating(png, 0, 8), Kind::Image, "PNG"},
        {"a JPEG cut short", jpeg.substr(0, jpeg.size() - 40), Kind::Image, "JPEG"},
        {"a JPEG start only", jpeg.substr(0, 3), Kind::Image, "JPEG"},
        {"a JPEG whose scan stops short", shortScan, Kind::Image, "JPEG: Corrupt JPEG data"},
        {"an OSG image stating 512 x 512 with 16 bytes",
         patchWords(imageBytes(*gradient(2, 2, GL_RGBA), "osgb"), {2, 2, 1}, {512, 512, 1}), Kind::Image,
         "OSG image"},
        {"an OSG heightfield stating 65536 x 65536 posts", patchWords(hf, {3, 2}, {65536, 65536}), Kind::HeightField,
         "out of range"},
        {"an OSG heightfield with fewer heights than posts", patchWords(hf, {3, 2}, {4, 2}), Kind::HeightField,
         "heights for"},
        {"an OSG heightfield cut short", hf.substr(0, hf.size() - 4), Kind::HeightField, "OSG"},
        {"an OSG heightfield with a NaN", nan, Kind::HeightField, "not finite"},
        {"a compressed OSG heightfield cut short",
         objectBytes(*heights(3, 2), "osgb", "Compressor=zlib").substr(0, 60), Kind::HeightField,
         "damaged compressed data"},
        {"a compressed OSG heightfield with bytes after its stream",
         objectBytes(*heights(3, 2), "osgb", "Compressor=zlib") + "more", Kind::HeightField,
         "damaged compressed data"},
        {"a compressed OSG file of zeros", compressedOsgFile(gzipOfZeros(4096)), Kind::HeightField,
         "no heightfield"},
        {"a colour PNG for heights", png, Kind::HeightField, "more than one channel"},
        {"an OSG heightfield as an image", hf, Kind::Image, "OSG image"},
        {"an OSG file of a group", objectBytes(*osg::ref_ptr<osg::Group>(new osg::Group), "osgb"), Kind::HeightField,
         "no heightfield"},
        {"an ASCII OSG heightfield from a server", objectBytes(*heights(3, 2), "osgt"), Kind::HeightField,
         "not a PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // A refused tile comes back as a null pointer, with the reason written into why.
        EXPECT_FALSE(TileData::decode(c.bytes, c.kind, Origin::Server, "tile", why).valid());
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(TileData, SoundTilesDecodeAsWritten)
{
    // A 16-bit grey image, whose bytes differ pairwise, so the check would catch a byte-order
    // swap.
    osg::ref_ptr<osg::Image> grey16 = gradient(5, 3, GL_LUMINANCE, GL_UNSIGNED_SHORT);
    osg::ref_ptr<osg::Image> rgba = gradient(4, 6, GL_RGBA);
    struct Case {
        const char* what;
        osg::ref_ptr<osg::Image> image;
        const char* extension;
        bool exact;
    };
    const Case cases[] = {
        {"RGB PNG", gradient(8, 8, GL_RGB), "png", true},
        {"RGBA PNG", rgba, "png", true},
        {"16-bit grey PNG", grey16, "png", true},
        {"8-bit grey PNG", gradient(3, 3, GL_LUMINANCE), "png", true},
        {"JPEG", halves(16, 16), "jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        osg::ref_ptr<osg::Object> object =
            TileData::decode(imageBytes(*c.image, c.extension), Kind::Image, Origin::Server, "tile", why);
        const osg::Image* image = dynamic_cast<const osg::Image*>(object.get());
        ASSERT_NE(image, nullptr) << why;
        EXPECT_EQ(image->s(), c.image->s());
        EXPECT_EQ(image->t(), c.image->t());
        // Format and data type must come back unchanged, and the PNG cases must not be widened or
        // narrowed.
        EXPECT_EQ(image->getPixelFormat(), c.image->getPixelFormat());
        EXPECT_EQ(image->getDataType(), c.image->getDataType());
        if (c.exact) {
            // Compares the source's size in bytes; the side checks above make the decoded image at
            // least that large.
            EXPECT_EQ(0, std::memcmp(image->data(), c.image->data(), c.image->getTotalSizeInBytes()));
        } else {
            // Lossy, but the same picture the same way up.
            double difference = 0;
            for (unsigned int i = 0; i < c.image->getTotalSizeInBytes(); ++i)
                difference += std::abs(int(image->data()[i]) - int(c.image->data()[i]));
            // For the 16 x 16 RGB JPEG, 768 bytes, the summed difference must stay under 6144, an
            // average under 8 per byte. A picture flipped upside down would swap red and blue rows
            // and fail.
            EXPECT_LT(difference / c.image->getTotalSizeInBytes(), 8.0);
        }
    }

    // OSG's binary heightfield, as OSG writes it.
    std::string why;
    osg::ref_ptr<osg::HeightField> written = heights(3, 2);
    // A non-default origin and X interval show that the header fields, not just the heights, are
    // carried through.
    written->setOrigin(osg::Vec3(1, 2, 3));
    written->setXInterval(7);
    osg::ref_ptr<osg::Object> object =
        TileData::decode(objectBytes(*written, "osgb"), Kind::HeightField, Origin::Server, "tile", why);
    const osg::HeightField* hf = dynamic_cast<const osg::HeightField*>(object.get());
    ASSERT_NE(hf, nullptr) << why;
    ASSERT_EQ(hf->getNumColumns(), 3u);
    ASSERT_EQ(hf->getNumRows(), 2u);
    EXPECT_EQ(*hf->getFloatArray(), *written->getFloatArray());
    EXPECT_EQ(hf->getOrigin(), written->getOrigin());
    EXPECT_FLOAT_EQ(hf->getXInterval(), 7.0f);

    // Compressed by OSG's zlib compressor, from a server or a folder: the same heightfield.
    for (const Origin origin : {Origin::Server, Origin::LocalFile}) {
        object = TileData::decode(objectBytes(*written, "osgb", "Compressor=zlib"), Kind::HeightField, origin,
                                  "tile.osgb", why);
        hf = dynamic_cast<const osg::HeightField*>(object.get());
        ASSERT_NE(hf, nullptr) << why;
        EXPECT_EQ(*hf->getFloatArray(), *written->getFloatArray());
        EXPECT_EQ(hf->getOrigin(), written->getOrigin());
    }

    // From a local file other formats go through OSG's readers, checked all the same.
    object = TileData::decode(objectBytes(*written, "osgt"), Kind::HeightField, Origin::LocalFile, "t.osgt", why);
    ASSERT_TRUE(dynamic_cast<osg::HeightField*>(object.get())) << why;
    object = TileData::decode(imageBytes(*gradient(4, 4, GL_RGB), "tga"), Kind::Image, Origin::LocalFile, "t.tga", why);
    ASSERT_TRUE(dynamic_cast<osg::Image*>(object.get())) << why;
}

TEST(TileData, SidesAreBoundedBySettings)
{
    skyvue::test::ScopedSettings<TileReadSettings> settings(getTileReadSettings, setTileReadSettings);
    // small starts as a copy of the saved settings, so only maxTileSize differs.
    TileReadSettings small = settings.saved();
    small.maxTileSize = 16;
    setTileReadSettings(small);
    struct Case {
        std::string bytes;
        Kind kind;
        bool accepted;
    };
    // A side equal to maxTileSize (16) passes, and 17 or 32 on either side is refused. This holds
    // for PNG, JPEG and heightfields alike.
    const Case cases[] = {
        {imageBytes(*gradient(16, 16, GL_RGB), "png"), Kind::Image, true},
        {imageBytes(*gradient(17, 4, GL_RGB), "png"), Kind::Image, false},
        {imageBytes(*gradient(4, 32, GL_RGB), "jpg"), Kind::Image, false},
        {objectBytes(*heights(16, 2), "osgb"), Kind::HeightField, true},
        {objectBytes(*heights(2, 17), "osgb"), Kind::HeightField, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(TileData::decode(c.bytes, c.kind, Origin::Server, "tile", why).valid(), c.accepted) << why;
    }
}

// A compressed file inflates no further than the largest tile may be, however much its stream
// holds: 64 MiB of zeros in 64 KiB of bytes is refused after a few KiB.
TEST(TileData, CompressedFilesInflateWithinTheLargestTile)
{
    skyvue::test::ScopedSettings<TileReadSettings> settings(getTileReadSettings, setTileReadSettings);
    TileReadSettings small = settings.saved();
    small.maxTileSize = 16;
    setTileReadSettings(small);
    std::string why;
    // A compressed heightfield within the limit still decodes, so the refusal below is about
    // inflated size, not about compression itself.
    EXPECT_TRUE(TileData::decode(objectBytes(*heights(16, 16), "osgb", "Compressor=zlib"), Kind::HeightField,
                                 Origin::Server, "tile", why).valid())
        << why;
    // 64u << 20 is 67108864 zero bytes, far more than any 16-post tile could hold.
    EXPECT_FALSE(TileData::decode(compressedOsgFile(gzipOfZeros(64u << 20)), Kind::HeightField, Origin::Server,
                                  "tile", why).valid());
    EXPECT_NE(why.find("inflates to more than a tile may hold"), std::string::npos) << why;
}

// CMYK and YCCK JPEG files (as Photoshop writes them) are decoded to the RGB picture they show.
TEST(TileData, CmykJpegTilesDecodeToRgb)
{
    osg::ref_ptr<osg::Image> picture = halves(16, 16);
    // The same two-colour picture is encoded in both ink spaces. Each must decode to three-channel
    // RGB within the JPEG tolerance used above.
    for (const J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
        std::string why;
        osg::ref_ptr<osg::Object> object =
            TileData::decode(cmykJpeg(*picture, space), Kind::Image, Origin::Server, "tile", why);
        const osg::Image* image = dynamic_cast<const osg::Image*>(object.get());
        ASSERT_NE(image, nullptr) << why;
        ASSERT_EQ(image->getPixelFormat(), GLenum(GL_RGB));
        ASSERT_EQ(image->s(), 16);
        ASSERT_EQ(image->t(), 16);
        double difference = 0;
        for (unsigned i = 0; i < picture->getTotalSizeInBytes(); ++i)
            difference += std::abs(int(image->data()[i]) - int(picture->data()[i]));
        EXPECT_LT(difference / picture->getTotalSizeInBytes(), 8.0);
    }
}

// 16-bit heights are signed (two's complement) in every image type they come in, whatever type
// the image states, and -32768 is no data: as the project's own tiles write them.
TEST(TileData, SixteenBitHeightsAreSignedInEveryImageType)
{
    // Written and read back alike.
    const float heights[] = {-400.0f, NO_DATA_VALUE, 0.0f, 32767.0f, -1.0f, 1234.0f};
    // A 3 x 2 field holding the six heights in order, including the no-data value, the largest
    // positive short, and -1.
    osg::ref_ptr<osg::HeightField> source = new osg::HeightField;
    source->allocate(3, 2);
    std::copy(std::begin(heights), std::end(heights), source->getFloatArray()->begin());

    struct Case {
        const char* what;
        const char* extension;  // none: the image itself
        Origin origin;          // of a file
        GLenum type;
    };
    const Case cases[] = {
        {"a PNG from a server", "png", Origin::Server, GL_UNSIGNED_SHORT},
        {"a PNG from a folder", "png", Origin::LocalFile, GL_UNSIGNED_SHORT},
        {"a TIFF from a folder", "tif", Origin::LocalFile, GL_UNSIGNED_SHORT},
        {"an SGI image from a folder", "rgb", Origin::LocalFile, GL_UNSIGNED_SHORT},
        {"an image of unsigned shorts", nullptr, Origin::LocalFile, GL_UNSIGNED_SHORT},
        {"an image of signed shorts", nullptr, Origin::LocalFile, GL_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // heightImage16 builds the 16-bit image of the requested GL type from the heights.
        osg::ref_ptr<osg::Image> image = heightImage16(*source, c.type);
        std::string why;
        osg::ref_ptr<osg::Object> object =
            c.extension ? TileData::decode(imageBytes(*image, c.extension), Kind::HeightField, c.origin,
                                           std::string("tile.") + c.extension, why)
                        : osg::ref_ptr<osg::Object>(TileData::heightFieldFromImage(image.get(), why));
        const osg::HeightField* hf = dynamic_cast<const osg::HeightField*>(object.get());
        ASSERT_NE(hf, nullptr) << why;
        ASSERT_EQ(hf->getFloatArray()->size(), std::size(heights));
        for (size_t i = 0; i < std::size(heights); ++i)
            EXPECT_EQ((*hf->getFloatArray())[i], heights[i]) << "post " << i;
    }
}

// What counts as no height at all.
TEST(TileData, HeightsAndNoData)
{
    // The default settings, whose height range the cases bracket: -10994 and 8848 are heights,
    // while -12001 and 100001 are not.
    const TileReadSettings settings = getTileReadSettings();
    const float minus9999 = -9999.0f;
    struct Case {
        float height;
        const float* layerNoData;
        bool noData;
    };
    const Case cases[] = {
        {0.0f, nullptr, false},
        {8848.0f, nullptr, false},
        {-10994.0f, nullptr, false},
        {-9999.0f, nullptr, false},
        {-9999.0f, &minus9999, true},
        {-32768.0f, nullptr, true},
        {-12001.0f, nullptr, true},
        {100001.0f, nullptr, true},
        {-1e7f, nullptr, true},
        {1e30f, nullptr, true},
        {1.70141e38f, nullptr, true},
        {-3.40282306e38f, nullptr, true},
        {std::numeric_limits<float>::max(), nullptr, true},
        {NO_DATA_VALUE, nullptr, true},
        {std::numeric_limits<float>::infinity(), nullptr, true},
        {std::numeric_limits<float>::quiet_NaN(), nullptr, true},
    };
    // A layer's no-data value turns -9999 into no data. Without one, -9999 stays a height.
    for (const Case& c : cases)
        EXPECT_EQ(TileData::isNoDataHeight(c.height, settings, c.layerNoData), c.noData)
            << c.height << (c.layerNoData ? " with the layer's no-data value" : "");
    // The extremes stay no data whatever the settings allow.
    TileReadSettings wide = settings;
    // Widened so that -1e6 falls inside the range. 1.70141e38 must still be no data.
    wide.minHeight = -6e6f;
    wide.maxHeight = 1e7f;
    EXPECT_TRUE(TileData::isNoDataHeight(1.70141e38f, wide));
    EXPECT_FALSE(TileData::isNoDataHeight(-1e6f, wide));
}

TEST(TileData, ChecksOfDecodedTiles)
{
    std::string why;
    osg::ref_ptr<osg::Image> volume = new osg::Image;
    volume->allocateImage(4, 4, 2, GL_RGB, GL_UNSIGNED_BYTE);
    // An image of depth 2 and an image with no allocated data are both refused, while a 2 x 2 RGBA
    // image passes.
    EXPECT_FALSE(TileData::checkImage(volume.get(), why));
    EXPECT_FALSE(TileData::checkImage(osg::ref_ptr<osg::Image>(new osg::Image).get(), why));
    EXPECT_TRUE(TileData::checkImage(gradient(2, 2, GL_RGBA).get(), why));

    osg::ref_ptr<osg::HeightField> hf = heights(3, 3);
    EXPECT_TRUE(TileData::checkHeightField(hf.get(), why));
    // An infinite height is refused as not finite.
    hf->setHeight(1, 1, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(TileData::checkHeightField(hf.get(), why));
    // The most negative float is finite, so it is accepted as no data rather than refused.
    hf->setHeight(1, 1, -std::numeric_limits<float>::max());  // no data there: still a tile
    EXPECT_TRUE(TileData::checkHeightField(hf.get(), why));
    // Eight heights for nine posts are refused.
    hf->getFloatArray()->pop_back();
    EXPECT_FALSE(TileData::checkHeightField(hf.get(), why));
    // A single column of five posts is refused too.
    EXPECT_FALSE(TileData::checkHeightField(heights(1, 5).get(), why));
}

// A caller's source that hands out whatever it was given.
class GivenTiles : public TileSource
{
public:
    // The options are built in a lambda because the base class must be constructed before the
    // members. The profile is global-geodetic, to match the keys used below.
    GivenTiles(osg::Image* image, osg::HeightField* hf)
        : TileSource([] {
              TileSourceOptions o;
              o.profile() = "global-geodetic";
              return o;
          }()),
          _image(image), _hf(hf)
    {
    }
    // Nothing to open, so initialization always succeeds.
    Status initialize(const osgDB::Options*) override { return Status::OK(); }
    osg::Image* createImage(const TileKey&, ProgressCallback*) override
    {
        // A deep copy is handed out on each call, so whatever the layer does to a tile never
        // reaches the stored one. A null image gives null.
        return _image.valid() ? new osg::Image(*_image, osg::CopyOp::DEEP_COPY_ALL) : nullptr;
    }
    osg::HeightField* createHeightField(const TileKey&, ProgressCallback*) override
    {
        return _hf.valid() ? new osg::HeightField(*_hf, osg::CopyOp::DEEP_COPY_ALL) : nullptr;
    }

private:
    // The ref_ptrs keep the given tiles alive for as long as the source exists.
    osg::ref_ptr<osg::Image> _image;
    osg::ref_ptr<osg::HeightField> _hf;
};

// Layers check what any source gives them before anything copies, resamples or uploads it.
TEST(TileData, LayersCheckEveryTileTheirSourceGives)
{
    osg::ref_ptr<osg::Image> volume = new osg::Image;
    volume->allocateImage(4, 4, 2, GL_RGB, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Image> huge = new osg::Image;
    // One row, one pixel wider than the limit. The image owns a buffer that USE_NEW_DELETE frees,
    // and its contents are left unset because only the width matters.
    huge->setImage(getTileReadSettings().maxTileSize + 1, 1, 1, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE,
                   new unsigned char[3 * (getTileReadSettings().maxTileSize + 1)], osg::Image::USE_NEW_DELETE);
    osg::ref_ptr<osg::HeightField> nan = heights(3, 3);
    nan->setHeight(1, 1, std::numeric_limits<float>::quiet_NaN());
    osg::ref_ptr<osg::HeightField> short_ = heights(3, 3);
    // Cuts the nine heights to four while the field still states 3 x 3.
    short_->getFloatArray()->resize(4);

    struct Case {
        const char* what;
        osg::ref_ptr<osg::Image> image;
        osg::ref_ptr<osg::HeightField> hf;
        bool valid;
    };
    const Case cases[] = {
        {"a sound image", gradient(4, 4, GL_RGB), nullptr, true},
        {"an image of two slices", volume, nullptr, false},
        {"an image wider than a tile may be", huge, nullptr, false},
        {"sound heights", nullptr, heights(3, 3), true},
        {"heights with a NaN", nullptr, nan, false},
        {"fewer heights than posts", nullptr, short_, false},
    };
    const TileKey key(1, 1, 0, Profile::create("global-geodetic"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Image cases go through an ImageLayer and height cases through an ElevationLayer, each
        // fed by the same GivenTiles source.
        if (c.image.valid()) {
            osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions("given"), new GivenTiles(c.image.get(), nullptr));
            EXPECT_EQ(layer->createImage(key).valid(), c.valid);
        } else {
            osg::ref_ptr<ElevationLayer> layer =
                new ElevationLayer(ElevationLayerOptions("given"), new GivenTiles(nullptr, c.hf.get()));
            EXPECT_EQ(layer->createHeightField(key).valid(), c.valid);
        }
    }
}

// Whatever source gives an elevation layer a tile, the posts that hold no height leave it marked
// as no data, and the map's heights there come from the posts around them: never the value
// itself. A tile without a single height is no tile.
TEST(TileData, ElevationLayersTakeNoDataPostsForNoData)
{
    // A 3 x 3 field from heights(), with the listed posts (column, row) set to h.
    const auto with = [](float h, std::initializer_list<std::pair<unsigned, unsigned>> posts) {
        osg::ref_ptr<osg::HeightField> hf = heights(3, 3);
        for (const auto& [c, r] : posts) hf->setHeight(c, r, h);
        return hf;
    };
    // nodata_value is added only when given, so a null leaves the layer without its own no-data
    // value.
    const auto layer = [](osg::HeightField* hf, const char* noDataValue) {
        Config conf("elevation");
        conf.add("name", "given");
        if (noDataValue)
            conf.add("nodata_value", noDataValue);
        return osg::ref_ptr<ElevationLayer>(
            new ElevationLayer(ElevationLayerOptions(ConfigOptions(conf)), new GivenTiles(nullptr, hf)));
    };
    struct Case {
        const char* what;
        osg::ref_ptr<osg::HeightField> hf;
        const char* noDataValue;
        bool valid;
    };
    const Case cases[] = {
        {"a blank post", with(1.70141e38f, {{1, 1}}), nullptr, true},
        {"a no-data post near the lowest float", with(-3.40282306e38f, {{1, 1}}), nullptr, true},
        {"a post far below the ground", with(-1e7f, {{1, 1}}), nullptr, true},
        {"the layer's no-data value", with(-9999.0f, {{1, 1}}), "-9999", true},
        {"nothing but blank posts", with(1e30f, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}),
         nullptr, false},
    };
    const TileKey key(1, 1, 0, Profile::create("global-geodetic"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<ElevationLayer> l = layer(c.hf.get(), c.noDataValue);
        const GeoHeightField ghf = l->createHeightField(key);
        ASSERT_EQ(ghf.valid(), c.valid);
        if (!c.valid)
            continue;
        // The bad post must read back as NO_DATA_VALUE, while post (2, 2) keeps 100 * 2 + 2 = 202.
        EXPECT_EQ(ghf.getHeightField()->getHeight(1, 1), NO_DATA_VALUE);
        EXPECT_EQ(ghf.getHeightField()->getHeight(2, 2), 202.0f);

        ElevationLayerVector layers;
        layers.push_back(l);
        osg::ref_ptr<osg::HeightField> map;
        ASSERT_TRUE(layers.createHeightField(key, true, true, SAMPLE_FIRST_VALID, map, nullptr));
        // Filled from the posts around it, as any post without data.
        EXPECT_GE(map->getHeight(1, 1), 0.0f);
        EXPECT_LE(map->getHeight(1, 1), 202.0f);
        EXPECT_EQ(map->getHeight(2, 2), 202.0f);
    }
    // Without the layer's word, -9999 is a height (ocean trenches are deeper).
    const GeoHeightField kept = layer(with(-9999.0f, {{1, 1}}).get(), nullptr)->createHeightField(key);
    ASSERT_TRUE(kept.valid());
    EXPECT_EQ(kept.getHeightField()->getHeight(1, 1), -9999.0f);
}

}  // namespace

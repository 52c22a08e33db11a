/*
 * Turns tile bytes into an osg::Image or an osg::HeightField and refuses anything damaged or
 * oversized. PNG goes through libpng, JPEG through a marker walk and then libjpeg, and OSG binary
 * heightfields through a hand parser that first inflates zlib-compressed files. Other local files
 * go through OSG's reader registry. Every path reports failure as null plus a reason in why, and
 * ends in checkImage or checkHeightField, which are bounded by maxTileSize from
 * getTileReadSettings. decode is the entry: decodeAsWritten picks the path by signature, and an
 * image found where heights are wanted becomes a heightfield; markNoData separately replaces
 * unusable heights.
 */
#include <osgEarth/TileData>
#include <osgEarth/Common>
#include <osgEarth/TileReadSettings>

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace osgEarth {
namespace TileData {

namespace {

// Files are recognised by their leading bytes, never by their names.
const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
const unsigned char kOsgBinarySignature[8] = {0xa1, 0x0e, 0x91, 0x6c, 0x45, 0x45, 0xfb, 0x1a};

// The length is checked before memcmp, so an input shorter than the signature is simply not a
// match.
bool startsWith(const std::string& bytes, const unsigned char* signature, size_t length)
{
    return bytes.size() >= length && std::memcmp(bytes.data(), signature, length) == 0;
}

bool isPng(const std::string& bytes) { return startsWith(bytes, kPngSignature, 8); }
bool isOsgBinary(const std::string& bytes) { return startsWith(bytes, kOsgBinarySignature, 8); }
bool isJpeg(const std::string& bytes)
{
    // This is the JPEG start-of-image marker followed by the first byte of the next marker.
    static const unsigned char soi[3] = {0xff, 0xd8, 0xff};
    return startsWith(bytes, soi, 3);
}

// ---- PNG, through libpng -------------------------------------------------------------------
// libpng reports errors by longjmp, so the reading function keeps every resource in this plain
// record (in memory, not in registers) and its caller releases them.
struct PngRead
{
    // These fields describe the encoded file; pos is how far pngReadBytes has consumed it.
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    size_t pos = 0;
    // decodePng releases the libpng handles whether or not the read succeeded.
    png_structp png = nullptr;
    png_infop info = nullptr;
    // The pixel buffer is freed by the caller on failure and handed to the image on success; rows
    // points into it.
    unsigned char* data = nullptr;
    png_bytep* rows = nullptr;
    // These record the layout after libpng's transformations.
    unsigned width = 0, height = 0, channels = 0, bitDepth = 0;
    size_t rowBytes = 0;
    // This holds the text of the last libpng error and stays empty when there was none.
    char message[200] = {0};
};

void pngReadBytes(png_structp png, png_bytep out, png_size_t length)
{
    PngRead* r = static_cast<PngRead*>(png_get_io_ptr(png));
    // Comparing against the remaining bytes cannot overflow. A short file raises png_error, which
    // jumps back into readPng.
    if (length > r->size - r->pos)
        png_error(png, "the file ends early");
    std::memcpy(out, r->bytes + r->pos, length);
    r->pos += length;
}

void pngError(png_structp png, png_const_charp message)
{
    PngRead* r = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof(r->message), "%s", message ? message : "libpng error");
    // Control returns through the setjmp in readPng.
    png_longjmp(png, 1);
}

// Warnings are ignored; only errors fail a read.
void pngWarning(png_structp, png_const_charp) {}

// No object with a destructor lives in this function: longjmp may leave it at any libpng call.
bool readPng(PngRead& r, unsigned maxSide)
{
    // The record doubles as the error pointer, so pngError can find its message buffer.
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
    if (!r.png)
        return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info)
        return false;
    // After any later libpng error this returns false, leaving all resources in r for the caller
    // to free.
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_read_fn(r.png, &r, pngReadBytes);
    // libpng refuses larger headers itself, and bounds what ancillary chunks may cost.
    png_set_user_limits(r.png, maxSide, maxSide);
    png_set_chunk_cache_max(r.png, 128);
    png_set_chunk_malloc_max(r.png, 1u << 20);
    png_read_info(r.png, r.info);

    const int colourType = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    // Palettes, low-bit grey and tRNS transparency are expanded, so the output is 1 to 4 channels
    // of 8 or 16 bits.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(r.png);
    // 16-bit grey keeps its precision (heights); colour needs no more than 8 bits.
    const bool keep16 = depth == 16 && colourType == PNG_COLOR_TYPE_GRAY && !png_get_valid(r.png, r.info, PNG_INFO_tRNS);
    if (depth == 16 && !keep16)
        png_set_strip_16(r.png);
    // PNG stores 16-bit samples big-endian. The test reads the first byte of the value 1, and on a
    // little-endian machine the samples are swapped so GL_UNSIGNED_SHORT reads them natively.
    if (keep16) {
        const uint16_t one = 1;
        if (*reinterpret_cast<const unsigned char*>(&one) == 1)
            png_set_swap(r.png);
    }
    // Interlaced files are de-interlaced, so png_read_image returns whole rows.
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    r.width = png_get_image_width(r.png, r.info);
    r.height = png_get_image_height(r.png, r.info);
    r.channels = png_get_channels(r.png, r.info);
    r.bitDepth = png_get_bit_depth(r.png, r.info);
    r.rowBytes = png_get_rowbytes(r.png, r.info);
    // This guarantees the buffer size rowBytes * height matches the pixels. For example, a
    // 256-wide 16-bit grey row is 256 * 1 * 2 = 512 bytes.
    if (r.width < 1 || r.height < 1 || r.channels < 1 || r.channels > 4 || (r.bitDepth != 8 && r.bitDepth != 16) ||
        r.rowBytes != size_t(r.width) * r.channels * (r.bitDepth / 8)) {
        std::snprintf(r.message, sizeof(r.message), "unexpected pixel layout");
        return false;
    }
    // The buffer is allocated only after the layout check.
    r.data = new unsigned char[r.rowBytes * r.height];
    r.rows = new png_bytep[r.height];
    // Row 0 of an OSG image is the bottom one.
    for (unsigned i = 0; i < r.height; ++i)
        r.rows[i] = r.data + size_t(r.height - 1 - i) * r.rowBytes;
    png_read_image(r.png, r.rows);
    // To the end marker: a file cut short is refused, not half read.
    png_read_end(r.png, nullptr);
    return true;
}

// ---- JPEG structure ------------------------------------------------------------------------
// Walks the markers from the start to the end marker: every segment within the file, a frame
// header with sane sides before the first scan, and nothing cut short.
bool checkJpegStructure(const std::string& bytes, unsigned maxSide, std::string& why)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // Position i is the index of the next marker's 0xff; the two start-of-image bytes are already
    // known.
    size_t i = 2;  // after the start marker
    bool frame = false;
    while (i < n) {
        // Anything other than 0xff between segments fails the check.
        if (p[i] != 0xff) {
            why = "JPEG: bytes outside a segment";
            return false;
        }
        while (i < n && p[i] == 0xff) ++i;  // fill bytes
        if (i >= n)
            break;
        const unsigned char marker = p[i++];
        // 0xd9 is the end-of-image marker, and it is accepted only after a frame header.
        if (marker == 0xd9) {
            if (!frame) {
                why = "JPEG: no frame header";
                return false;
            }
            return true;
        }
        // TEM and the restart markers carry no length field.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;  // markers without a length
        if (i + 2 > n)
            break;
        // The length is big-endian and counts its own two bytes.
        const size_t length = (size_t(p[i]) << 8) | p[i + 1];
        // A bad or overlong length leads to the "ends early" reason below.
        if (length < 2 || i + length > n)
            break;
        // Frame markers are 0xc0 to 0xcf, leaving out the Huffman table (0xc4), reserved (0xc8)
        // and arithmetic conditioning (0xcc) markers.
        const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof) {
            if (length < 8) {
                why = "JPEG: short frame header";
                return false;
            }
            // After the length come one precision byte, then two bytes of height and two bytes of
            // width.
            const unsigned height = (unsigned(p[i + 3]) << 8) | p[i + 4];
            const unsigned width = (unsigned(p[i + 5]) << 8) | p[i + 6];
            if (width < 1 || height < 1 || width > maxSide || height > maxSide) {
                why = "JPEG: size " + std::to_string(width) + " x " + std::to_string(height) + " out of range";
                return false;
            }
            frame = true;
        }
        i += length;
        // 0xda starts a scan, whose entropy-coded data has no length field and must be skipped
        // byte by byte.
        if (marker == 0xda) {
            if (!frame) {
                why = "JPEG: scan before the frame header";
                return false;
            }
            // Entropy-coded data runs to the next marker that is neither a stuffed 0xff nor a
            // restart marker.
            while (i + 1 < n) {
                // Stuffed 0xff00, restart markers and fill 0xff bytes do not end the scan.
                if (p[i] == 0xff && p[i + 1] != 0x00 && !(p[i + 1] >= 0xd0 && p[i + 1] <= 0xd7) && p[i + 1] != 0xff)
                    break;
                ++i;
            }
            // A scan with no marker after it is cut short.
            if (i + 1 >= n)
                break;
        }
    }
    // The bytes ran out before an end marker was found.
    why = "JPEG: the file ends early";
    return false;
}

// ---- JPEG decoding -------------------------------------------------------------------------
// libjpeg directly: OSG's JPEG reader loses its pixel buffer when libjpeg gives up half way
// (a damaged scan in a well-formed file), a leak per corrupt tile.
struct JpegRead
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    // This records whether jpeg_destroy_decompress is needed.
    bool created = false;
    unsigned char* data = nullptr;
    // This is one scratch row of 4-byte CMYK pixels, converted into the output row.
    unsigned char* cmykRow = nullptr;
    unsigned width = 0, height = 0, channels = 0;
    // This holds the text of the failing libjpeg message.
    char message[JMSG_LENGTH_MAX] = {0};
};

// CMYK to RGB. Photoshop, which writes most CMYK JPEG files, stores the inks inverted and marks
// its files with an Adobe segment; without one the inks are taken as they are.
void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, unsigned width, bool inverted)
{
    for (unsigned i = 0; i < width; ++i, cmyk += 4, rgb += 3) {
        // For example, with plain inks, (0,0,0,255) gives k = 0 and so black, while (0,0,0,0)
        // gives (255 * 255 + 127) / 255 = 255 per channel, which is white.
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<unsigned char>((ink * k + 127u) / 255u);
        }
    }
}

void jpegError(j_common_ptr info)
{
    // The message is formatted into the buffer, and control then jumps back to the setjmp in
    // readJpeg.
    JpegRead* r = static_cast<JpegRead*>(info->client_data);
    (*info->err->format_message)(info, r->message);
    std::longjmp(r->jump, 1);
}

void jpegWarning(j_common_ptr info, int level)
{
    // Corrupt or missing scan data is only a warning to libjpeg, which then fills the rest with
    // grey: a damaged tile is refused instead. Other warnings (stray bytes between segments, odd
    // colour markers) leave a good picture.
    const int code = info->err->msg_code;
    // Level -1 is libjpeg's warning for corrupt data; trace messages have higher levels.
    if (level < 0 && (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE ||
                      code == JWRN_MUST_RESYNC)) {
        JpegRead* r = static_cast<JpegRead*>(info->client_data);
        (*info->err->format_message)(info, r->message);
        std::longjmp(r->jump, 1);
    }
}

// No object with a destructor lives in this function: longjmp may leave it at any libjpeg call.
bool readJpeg(JpegRead& r, const unsigned char* bytes, size_t size, unsigned maxSide)
{
    // The error handlers are installed before the setjmp and the create call, so every libjpeg
    // failure lands in this function.
    r.info.err = jpeg_std_error(&r.errors);
    r.errors.error_exit = jpegError;
    r.errors.emit_message = jpegWarning;
    r.info.client_data = &r;
    // After a jump this returns false, and r.created tells the caller whether to destroy the
    // decompressor.
    if (setjmp(r.jump))
        return false;
    jpeg_create_decompress(&r.info);
    r.created = true;
    jpeg_mem_src(&r.info, bytes, static_cast<unsigned long>(size));
    // TRUE makes a file without an image an error.
    jpeg_read_header(&r.info, TRUE);
    if (r.info.image_width < 1 || r.info.image_height < 1 || r.info.image_width > maxSide ||
        r.info.image_height > maxSide) {
        std::snprintf(r.message, sizeof(r.message), "size %u x %u out of range", unsigned(r.info.image_width),
                      unsigned(r.info.image_height));
        return false;
    }
    // libjpeg converts CMYK and YCCK to nothing but CMYK: the RGB is made here.
    const bool cmyk = r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK;
    // One component is decoded as grey, and anything else that is not CMYK or YCCK as RGB.
    r.info.out_color_space = cmyk ? JCS_CMYK : r.info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&r.info);
    r.width = r.info.output_width;
    r.height = r.info.output_height;
    // CMYK output has 4 components, which are converted to 3.
    r.channels = cmyk ? 3u : unsigned(r.info.output_components);
    // Any scaling or unexpected component count would leave the buffer sized wrongly, so it is
    // refused.
    if (r.width != r.info.image_width || r.height != r.info.image_height || (r.channels != 1 && r.channels != 3) ||
        (cmyk && r.info.output_components != 4)) {
        std::snprintf(r.message, sizeof(r.message), "unexpected pixel layout");
        return false;
    }
    const size_t rowBytes = size_t(r.width) * r.channels;
    r.data = new unsigned char[rowBytes * r.height];
    if (cmyk)
        r.cmykRow = new unsigned char[size_t(r.width) * 4];
    // Row 0 of an OSG image is the bottom one.
    while (r.info.output_scanline < r.height) {
        unsigned char* out = r.data + size_t(r.height - 1 - r.info.output_scanline) * rowBytes;
        // CMYK rows are decoded into the scratch row and converted into their place; other rows go
        // straight to their place.
        JSAMPROW row = cmyk ? r.cmykRow : out;
        // A missing scanline counts as a truncated file.
        if (jpeg_read_scanlines(&r.info, &row, 1) != 1) {
            std::snprintf(r.message, sizeof(r.message), "the file ends early");
            return false;
        }
        if (cmyk)
            cmykToRgb(r.cmykRow, out, r.width, r.info.saw_Adobe_marker);
    }
    // This reads to the end of the file; an error here still jumps back.
    jpeg_finish_decompress(&r.info);
    return true;
}

// ---- OSG binary heightfield ----------------------------------------------------------------
// A reader of exactly the layout OSG 3.6 writes for one osg::HeightField (robust binary format,
// no compression). Every count is checked against the bytes left.
class Bytes
{
public:
    // Bytes is a cursor over the string. Every read checks the bytes left, and a failed read moves
    // nothing.
    explicit Bytes(const std::string& bytes) : _p(reinterpret_cast<const unsigned char*>(bytes.data())), _n(bytes.size()) {}

    size_t pos() const { return _pos; }
    size_t left() const { return _n - _pos; }
    bool u8(unsigned& out)
    {
        if (left() < 1) return false;
        out = _p[_pos++];
        return true;
    }
    bool u32(uint32_t& out) { return raw(&out, 4); }
    bool i64(int64_t& out) { return raw(&out, 8); }
    bool f32(float& out) { return raw(&out, 4); }
    bool f64(double& out) { return raw(&out, 8); }
    bool text(std::string& out, size_t maxLength)
    {
        uint32_t length = 0;
        // Text is a 32-bit length followed by that many bytes, bounded by maxLength and by the
        // bytes left.
        if (!u32(length) || length > maxLength || length > left()) return false;
        out.assign(reinterpret_cast<const char*>(_p + _pos), length);
        _pos += length;
        return true;
    }

private:
    // The format is little-endian, as this machine.
    bool raw(void* out, size_t size)
    {
        if (left() < size) return false;
        std::memcpy(out, _p + _pos, size);
        _pos += size;
        return true;
    }

    const unsigned char* _p;
    size_t _n;
    size_t _pos = 0;
};

// The gzip or zlib stream that makes up the rest of a compressed OSG file, inflated to at most
// limit bytes: a small file may claim any size once inflated.
bool inflateRest(const std::string& bytes, size_t from, size_t limit, std::string& out, std::string& why)
{
    z_stream z;
    // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    std::memset(&z, 0, sizeof(z));
    // 15 + 32: a zlib or gzip header, whichever it is (OSG writes gzip).
    if (inflateInit2(&z, 15 + 32) != Z_OK) {
        why = "OSG file: cannot inflate";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + from));
    z.avail_in = static_cast<uInt>(bytes.size() - from);
    unsigned char chunk[65536];
    int status = Z_OK;
    // Each pass yields up to 64 KiB. Z_OK continues, and stream end or any error ends the loop.
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof(chunk) - z.avail_out;
        // The limit is checked before appending, so the output never exceeds it.
        if (out.size() + produced > limit) {
            inflateEnd(&z);
            why = "OSG file: inflates to more than a tile may hold";
            return false;
        }
        out.append(reinterpret_cast<const char*>(chunk), produced);
    }
    // The stream must end, and no bytes may follow it.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) {
        why = "OSG file: damaged compressed data";
        return false;
    }
    return true;
}

// The flag marks the rebuilt uncompressed copy, so a copy that again names zlib is refused rather
// than inflated a second time.
bool readOsgHeightField(const std::string& bytes, unsigned maxSide, osg::ref_ptr<osg::HeightField>& out,
                        std::string& why, bool inflated = false)
{
    Bytes in(bytes);
    uint32_t magicLow = 0, magicHigh = 0, type = 0, version = 0, attributes = 0;
    // The five fields make a 20-byte header, which is the prefix that is copied when a compressed
    // file is rebuilt.
    if (!in.u32(magicLow) || !in.u32(magicHigh) || !in.u32(type) || !in.u32(version) || !in.u32(attributes)) {
        why = "OSG file: header cut short";
        return false;
    }
    // Type 3 is an object; attribute 4 the robust layout with block sizes, which OSG writes.
    if (type != 3 || attributes != 4 || version < 100 || version > 200) {
        why = "OSG file: not a heightfield file this viewer reads";
        return false;
    }
    std::string compressor, className;
    if (!in.text(compressor, 64)) {
        why = "OSG file: damaged";
        return false;
    }
    if (compressor == "zlib" && !inflated) {
        // The same file as OSG writes it uncompressed: the header, no compressor, the rest
        // inflated; then read as that.
        const size_t limit = 4 * size_t(maxSide) * maxSide + 4096;
        std::string whole = bytes.substr(0, 20);
        // This writes a text field in the format Bytes::text reads: a length of 1 and then the
        // compressor name "0".
        whole.append("\x01\x00\x00\x00" "0", 5);
        if (!inflateRest(bytes, in.pos(), limit, whole, why))
            return false;
        return readOsgHeightField(whole, maxSide, out, why, true);
    }
    if (compressor != "0") {
        why = "OSG file: compressed in a way this viewer does not read, or damaged";
        return false;
    }
    if (!in.text(className, 64) || className != "osg::HeightField") {
        why = "OSG file: holds no heightfield";
        return false;
    }
    const size_t blockStart = in.pos();
    int64_t block = 0;
    uint32_t uniqueId = 0, dataVariance = 0;
    unsigned hasUserData = 0, hasArea = 0;
    std::string name;
    // The block size must span exactly from its own field to the end of the file. User data is
    // refused, and the area must be present.
    if (!in.i64(block) || block != int64_t(bytes.size() - blockStart) || !in.u32(uniqueId) ||
        !in.text(name, in.left()) || !in.u32(dataVariance) || !in.u8(hasUserData) || hasUserData != 0 ||
        !in.u8(hasArea) || hasArea != 1) {
        why = "OSG file: damaged heightfield";
        return false;
    }
    uint32_t columns = 0, rows = 0;
    if (!in.u32(columns) || !in.u32(rows)) {
        why = "OSG file: damaged heightfield";
        return false;
    }
    // A heightfield needs at least two posts each way.
    if (columns < 2 || rows < 2 || columns > maxSide || rows > maxSide) {
        why = "OSG heightfield: " + std::to_string(columns) + " x " + std::to_string(rows) + " posts out of range";
        return false;
    }
    float origin[3], xInterval = 0, yInterval = 0, skirt = 0;
    uint32_t border = 0;
    double rotation[4];
    bool ok = in.f32(origin[0]) && in.f32(origin[1]) && in.f32(origin[2]) && in.f32(xInterval) &&
              in.f32(yInterval) && in.f32(skirt) && in.u32(border);
    for (double& q : rotation) ok = ok && in.f64(q);
    unsigned hasHeights = 0;
    uint32_t arrayId = 0, arrayType = 0, count = 0;
    int64_t arrayBlock = 0;
    // The heights array must be present.
    ok = ok && in.u8(hasHeights) && hasHeights == 1 && in.u32(arrayId) && in.u32(arrayType) && in.u32(count) &&
         in.i64(arrayBlock);
    // Array type 6 is a float array.
    if (!ok || arrayType != 6) {
        why = "OSG file: damaged heightfield";
        return false;
    }
    // Each post needs one float, the array block counts 8 header bytes plus 4 per height, and the
    // file must end exactly after the heights. For example, 257 x 257 gives count 66049,
    // arrayBlock 264204 and 264196 bytes left.
    if (uint64_t(count) != uint64_t(columns) * rows || arrayBlock != int64_t(8 + 4 * uint64_t(count)) ||
        in.left() != 4 * size_t(count)) {
        why = "OSG heightfield: " + std::to_string(count) + " heights for " + std::to_string(columns) + " x " +
              std::to_string(rows) + " posts in " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    for (float v : origin) ok = ok && std::isfinite(v);
    for (double q : rotation) ok = ok && std::isfinite(q);
    if (!ok || !std::isfinite(xInterval) || !std::isfinite(yInterval) || !std::isfinite(skirt)) {
        why = "OSG heightfield: placement not finite";
        return false;
    }
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(columns, rows);
    hf->setOrigin(osg::Vec3(origin[0], origin[1], origin[2]));
    hf->setXInterval(xInterval);
    hf->setYInterval(yInterval);
    hf->setSkirtHeight(skirt);
    hf->setBorderWidth(border);
    hf->setRotation(osg::Quat(rotation[0], rotation[1], rotation[2], rotation[3]));
    hf->setName(name);
    // None of these reads can fail, since the bytes left were matched to the count.
    for (uint32_t i = 0; i < count; ++i) {
        float h = 0.0f;
        in.f32(h);
        (*hf->getFloatArray())[i] = h;
    }
    out = hf;
    return true;
}

}  // namespace

osg::ref_ptr<osg::Image> decodePng(const std::string& bytes, std::string& why)
{
    if (!isPng(bytes)) {
        why = "not a PNG file";
        return nullptr;
    }
    PngRead r;
    r.bytes = reinterpret_cast<const unsigned char*>(bytes.data());
    r.size = bytes.size();
    const bool ok = readPng(r, getTileReadSettings().maxTileSize);
    // A null pointer is passed for a handle that was never created.
    png_destroy_read_struct(r.png ? &r.png : nullptr, r.info ? &r.info : nullptr, nullptr);
    // The row table is always freed. The pixel buffer is freed only on failure; on success the
    // image owns it through USE_NEW_DELETE.
    delete[] r.rows;
    if (!ok) {
        delete[] r.data;
        why = std::string("PNG: ") + (r.message[0] ? r.message : "unreadable");
        return nullptr;
    }
    static const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    // The channel count is 1 to 4 after the layout check, so the index is in range.
    const GLenum format = formats[r.channels - 1];
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Rows are tightly packed, so the packing is 1.
    image->setImage(int(r.width), int(r.height), 1, GLint(format), format,
                    r.bitDepth == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, r.data, osg::Image::USE_NEW_DELETE, 1);
    return checkImage(image.get(), why) ? image : nullptr;
}

osg::ref_ptr<osg::Image> decodeJpeg(const std::string& bytes, std::string& why)
{
    if (!isJpeg(bytes)) {
        why = "not a JPEG file";
        return nullptr;
    }
    // The structure walk runs first, so libjpeg sees only complete, well-formed files.
    if (!checkJpegStructure(bytes, getTileReadSettings().maxTileSize, why))
        return nullptr;
    JpegRead r;
    const bool ok = readJpeg(r, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             getTileReadSettings().maxTileSize);
    // The decompressor is destroyed only if readJpeg got as far as creating it.
    if (r.created)
        jpeg_destroy_decompress(&r.info);
    delete[] r.cmykRow;
    if (!ok) {
        delete[] r.data;
        why = std::string("JPEG: ") + (r.message[0] ? r.message : "unreadable");
        return nullptr;
    }
    const GLenum format = r.channels == 1 ? GL_LUMINANCE : GL_RGB;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setImage(int(r.width), int(r.height), 1, GLint(format), format, GL_UNSIGNED_BYTE, r.data,
                    osg::Image::USE_NEW_DELETE, 1);
    return checkImage(image.get(), why) ? image : nullptr;
}

osg::ref_ptr<osg::HeightField> decodeOsgHeightField(const std::string& bytes, std::string& why)
{
    if (!isOsgBinary(bytes)) {
        why = "not an OSG binary file";
        return nullptr;
    }
    osg::ref_ptr<osg::HeightField> hf;
    if (!readOsgHeightField(bytes, getTileReadSettings().maxTileSize, hf, why))
        return nullptr;
    return checkHeightField(hf.get(), why) ? hf : nullptr;
}

// Decoded images and images from OSG readers alike pass through this check.
bool checkImage(const osg::Image* image, std::string& why)
{
    if (!image || !image->data()) {
        why = "no image data";
        return false;
    }
    const unsigned maxSide = getTileReadSettings().maxTileSize;
    // Only single-slice 2D images within maxTileSize on each side pass.
    if (image->s() < 1 || image->t() < 1 || image->r() != 1 || unsigned(image->s()) > maxSide ||
        unsigned(image->t()) > maxSide) {
        why = "image of " + std::to_string(image->s()) + " x " + std::to_string(image->t()) + " x " +
              std::to_string(image->r()) + " pixels out of range";
        return false;
    }
    switch (image->getPixelFormat()) {
    case GL_LUMINANCE: case GL_ALPHA: case GL_INTENSITY: case GL_RED: case GL_LUMINANCE_ALPHA:
    case GL_RGB: case GL_BGR: case GL_RGBA: case GL_BGRA: break;
    default: why = "image of an unknown pixel format"; return false;
    }
    switch (image->getDataType()) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_UNSIGNED_INT: case GL_INT:
    case GL_FLOAT: break;
    default: why = "image of an unknown data type"; return false;
    }
    // The format and type must also combine into a known pixel size.
    if (osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) == 0) {
        why = "image of an unknown pixel size";
        return false;
    }
    return true;
}

bool checkHeightField(const osg::HeightField* hf, std::string& why)
{
    if (!hf || !hf->getFloatArray()) {
        why = "no heights";
        return false;
    }
    const unsigned maxSide = getTileReadSettings().maxTileSize;
    const unsigned columns = hf->getNumColumns(), rows = hf->getNumRows();
    if (columns < 2 || rows < 2 || columns > maxSide || rows > maxSide) {
        why = "heightfield of " + std::to_string(columns) + " x " + std::to_string(rows) + " posts out of range";
        return false;
    }
    // The array must hold exactly one height per post.
    if (hf->getFloatArray()->size() != size_t(columns) * rows) {
        why = "heightfield with " + std::to_string(hf->getFloatArray()->size()) + " heights for " +
              std::to_string(columns) + " x " + std::to_string(rows) + " posts";
        return false;
    }
    for (float h : *hf->getFloatArray())
        if (!std::isfinite(h)) {
            why = "heightfield with heights that are not finite";
            return false;
        }
    return true;
}

namespace {

// The tile as its bytes hold it, image or heightfield.
osg::ref_ptr<osg::Object> decodeAsWritten(const std::string& bytes, Kind kind, Origin origin, const std::string& name,
                                          std::string& why);

template <typename T>
void copyHeights(const osg::Image* image, osg::HeightField* hf)
{
    // Image row t becomes heightfield row t, and pixel s becomes column s.
    for (int t = 0; t < image->t(); ++t) {
        const T* row = reinterpret_cast<const T*>(image->data(0, t));
        for (int s = 0; s < image->s(); ++s)
            hf->setHeight(s, t, static_cast<float>(row[s]));
    }
}

// 16-bit heights are signed whatever type the image states: PNG has only unsigned samples, so
// tools write the two's complement there, and -32768 marks no data.
void copySigned16Heights(const osg::Image* image, osg::HeightField* hf)
{
    for (int t = 0; t < image->t(); ++t) {
        const int16_t* row = reinterpret_cast<const int16_t*>(image->data(0, t));
        for (int s = 0; s < image->s(); ++s)
            hf->setHeight(s, t, row[s] == INT16_MIN ? NO_DATA_VALUE : static_cast<float>(row[s]));
    }
}

}  // namespace

osg::ref_ptr<osg::HeightField> heightFieldFromImage(const osg::Image* image, std::string& why)
{
    if (!checkImage(image, why))
        return nullptr;
    const GLenum format = image->getPixelFormat();
    // Only single-channel images can hold heights.
    if (format != GL_LUMINANCE && format != GL_RED && format != GL_ALPHA && format != GL_INTENSITY) {
        why = "an image of more than one channel holds no heights";
        return nullptr;
    }
    if (image->s() < 2 || image->t() < 2) {
        why = "heights of " + std::to_string(image->s()) + " x " + std::to_string(image->t()) + " posts out of range";
        return nullptr;
    }
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(image->s(), image->t());
    // Types outside these five, such as GL_BYTE or GL_UNSIGNED_INT, are refused.
    switch (image->getDataType()) {
    case GL_FLOAT: copyHeights<float>(image, hf.get()); break;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: copySigned16Heights(image, hf.get()); break;
    case GL_INT: copyHeights<int32_t>(image, hf.get()); break;
    // Byte samples become heights from 0 to 255.
    case GL_UNSIGNED_BYTE: copyHeights<uint8_t>(image, hf.get()); break;
    default: why = "heights of an unknown data type"; return nullptr;
    }
    return checkHeightField(hf.get(), why) ? hf : nullptr;
}

bool isNoDataHeight(float h, const TileReadSettings& settings, const float* layerNoDataValue)
{
    // The float extremes and the values near them that tools write for "blank" (1.70141e38,
    // -3.40282306e38) lie far beyond any bound the settings allow; they are named all the same.
    return !std::isfinite(h) || std::fabs(h) >= 1e30f || h < settings.minHeight || h > settings.maxHeight ||
           (layerNoDataValue && h == *layerNoDataValue);
}

// This returns how many heights remain usable; a null field or array yields 0.
size_t markNoData(osg::HeightField* hf, const float* layerNoDataValue)
{
    if (!hf || !hf->getFloatArray())
        return 0;
    // The settings are read once for the whole loop.
    const TileReadSettings settings = getTileReadSettings();
    size_t left = 0;
    for (float& h : *hf->getFloatArray()) {
        if (isNoDataHeight(h, settings, layerNoDataValue))
            h = NO_DATA_VALUE;
        else
            ++left;
    }
    return left;
}

bool hasTileSignature(const std::string& bytes) { return isPng(bytes) || isJpeg(bytes) || isOsgBinary(bytes); }

osg::ref_ptr<osg::Object> decode(const std::string& bytes, Kind kind, Origin origin, const std::string& name,
                                 std::string& why)
{
    osg::ref_ptr<osg::Object> tile = decodeAsWritten(bytes, kind, origin, name, why);
    // Heights wanted and an image found: heights in metres, or the reason it holds none.
    if (kind == Kind::HeightField)
        if (const osg::Image* image = dynamic_cast<const osg::Image*>(tile.get()))
            return heightFieldFromImage(image, why);
    // Anything else is returned as decoded: an image, a heightfield, or null with a reason.
    return tile;
}

namespace {

osg::ref_ptr<osg::Object> decodeAsWritten(const std::string& bytes, Kind kind, Origin origin, const std::string& name,
                                          std::string& why)
{
    // The signature decides the format ahead of the name or origin.
    if (bytes.empty()) {
        why = "empty";
        return nullptr;
    }
    if (isPng(bytes))
        return decodePng(bytes, why);
    if (isJpeg(bytes))
        return decodeJpeg(bytes, why);
    if (isOsgBinary(bytes)) {
        // OSG binary files are read only as heightfields.
        if (kind == Kind::HeightField)
            return decodeOsgHeightField(bytes, why);
        why = "OSG image files are not taken as tiles";
        return nullptr;
    }
    // Server bytes are limited to the three formats recognised by signature.
    if (origin == Origin::Server) {
        why = "not a PNG, JPEG or OSG heightfield file";
        return nullptr;
    }

    // A local file in another format: OSG's reader for its extension, then the same checks.
    osgDB::ReaderWriter* reader =
        osgDB::Registry::instance()->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(name));
    if (!reader) {
        why = "no reader for the file's extension";
        return nullptr;
    }
    std::istringstream in(bytes);
    // The OSG reader is asked for an image or for any object, according to the kind wanted.
    osgDB::ReaderWriter::ReadResult r = kind == Kind::Image ? reader->readImage(in, nullptr)
                                                            : reader->readObject(in, nullptr);
    osg::ref_ptr<osg::Object> object = r.getObject();
    if (osg::Image* image = dynamic_cast<osg::Image*>(object.get()))
        return checkImage(image, why) ? object : nullptr;
    // A heightfield from OSG's reader passes only when heights were asked for; otherwise it is
    // refused below.
    if (osg::HeightField* hf = dynamic_cast<osg::HeightField*>(object.get()))
        if (kind == Kind::HeightField)
            return checkHeightField(hf, why) ? object : nullptr;
    why = object ? "not an image or a heightfield" : "unreadable";
    return nullptr;
}

}  // namespace

}  // namespace TileData
}  // namespace osgEarth

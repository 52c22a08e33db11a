// libFuzzer target for the bytes a tile server sends: whatever decodes as an image or a
// heightfield passes the checks that everything downstream relies on, and its pixels or
// heights can all be read. The first byte picks the kind of tile asked for.
#include "tests/fuzz/FuzzCheck.h"

#include <osgEarth/TileData>

#include <osg/Notify>

#include <cmath>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        osg::setNotifyLevel(osg::FATAL);
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const auto kind = (data[0] & 1) ? osgEarth::TileData::Kind::HeightField : osgEarth::TileData::Kind::Image;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string why;
    osg::ref_ptr<osg::Object> tile =
        osgEarth::TileData::decode(bytes, kind, osgEarth::TileData::Origin::Server, "0/0/0.png", why);
    if (!tile.valid()) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    if (auto* image = dynamic_cast<osg::Image*>(tile.get())) {
        FUZZ_CHECK(osgEarth::TileData::checkImage(image, why));
        // Every byte the image says it has is there (AddressSanitizer checks the reads).
        unsigned sum = 0;
        const unsigned char* p = image->data();
        for (unsigned int i = 0; i < image->getTotalSizeInBytes(); ++i)
            sum += p[i];
        (void)sum;
    } else if (auto* hf = dynamic_cast<osg::HeightField*>(tile.get())) {
        FUZZ_CHECK(osgEarth::TileData::checkHeightField(hf, why));
        for (unsigned int r = 0; r < hf->getNumRows(); ++r)
            for (unsigned int c = 0; c < hf->getNumColumns(); ++c)
                FUZZ_CHECK(std::isfinite(hf->getHeight(c, r)));
    } else {
        FUZZ_CHECK(false);
    }
    return 0;
}

/*
 * Helpers over osg::Image: premultiplying alpha into a copy, splitting a 3D image into 2D slices,
 * and testing a pixel format for alpha.
 */
#include <osgEarth/ImageUtils>

#include <cstring>

namespace osgEarth {

osg::Image* ImageUtils::convertToPremultipliedAlpha(const osg::Image* image)
{
    // Only 8-bit four-channel images are handled, so each pixel is four bytes with alpha last.
    if (!image || !image->data() || image->getDataType() != GL_UNSIGNED_BYTE
        || (image->getPixelFormat() != GL_RGBA && image->getPixelFormat() != GL_BGRA))
        return nullptr;
    // The deep copy leaves the input untouched.
    osg::ref_ptr<osg::Image> out = new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
    for (int r = 0; r < out->r(); ++r) {
        for (int t = 0; t < out->t(); ++t) {
            // Each row starts from data(), so any padding between rows is never touched.
            unsigned char* p = out->data(0, t, r);
            for (int s = 0; s < out->s(); ++s, p += 4) {
                const unsigned a = p[3];
                // Rounds to nearest: 200 with alpha 128 gives (25600+127)/255 = 100.
                for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((p[c] * a + 127) / 255);
            }
        }
    }
    return out.release();
}

bool ImageUtils::flattenImage(const osg::Image* image, std::vector<osg::ref_ptr<osg::Image>>& out_images)
{
    if (!image || !image->data())
        return false;
    // getImageSizeInBytes is one slice's size, copied whole for each r.
    const unsigned sliceBytes = image->getImageSizeInBytes();
    for (int r = 0; r < image->r(); ++r) {
        osg::ref_ptr<osg::Image> slice = new osg::Image;
        slice->allocateImage(image->s(), image->t(), 1, image->getPixelFormat(), image->getDataType(),
                             image->getPacking());
        slice->setInternalTextureFormat(image->getInternalTextureFormat());
        // On failure earlier slices are already appended; out_images is only appended to, never
        // cleared.
        if (!slice->data() || slice->getTotalSizeInBytes() < sliceBytes)
            return false;
        std::memcpy(slice->data(), image->data(0, 0, r), sliceBytes);
        out_images.push_back(slice);
    }
    return true;
}

bool ImageUtils::hasAlphaChannel(const osg::Image* image)
{
    if (!image)
        return false;
    const GLenum f = image->getPixelFormat();
    return f == GL_RGBA || f == GL_BGRA || f == GL_LUMINANCE_ALPHA || f == GL_ALPHA;
}

}  // namespace osgEarth

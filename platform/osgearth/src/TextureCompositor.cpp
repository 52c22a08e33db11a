/*
 * Hands out texture image units from 0 up to MAX_UNITS - 1, and forwards map model changes to the
 * current technique. One mutex guards the reserved set and the technique.
 */
#include <osgEarth/TextureCompositor>

#include <OpenThreads/ScopedLock>

namespace osgEarth {

TextureCompositor::TextureCompositor() = default;
TextureCompositor::~TextureCompositor() = default;

void TextureCompositor::setTechnique(TextureCompositorTechnique* technique)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _technique = technique;
}

bool TextureCompositor::reserveTextureImageUnit(int& out_unit)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    for (int unit = 0; unit < MAX_UNITS; ++unit) {
        // Returns the lowest free unit; insert reports false when that unit is already taken.
        if (_reserved.insert(unit).second) {
            out_unit = unit;
            return true;
        }
    }
    return false;
}

void TextureCompositor::releaseTextureImageUnit(int unit)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _reserved.erase(unit);
}

bool TextureCompositor::isReserved(int unit) const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    return _reserved.count(unit) != 0;
}

void TextureCompositor::applyMapModelChange(const MapModelChange& change)
{
    osg::ref_ptr<TextureCompositorTechnique> technique;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
        // The technique is copied under the lock and called outside it, so a concurrent
        // setTechnique cannot free it mid-call.
        technique = _technique;
    }
    if (technique.valid())
        technique->applyMapModelChange(change);
}

}  // namespace osgEarth

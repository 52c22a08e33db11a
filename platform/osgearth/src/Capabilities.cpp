#include <osgEarth/Capabilities>
#include <osgEarth/Notify>

#include <osg/GLExtensions>
#include <osg/State>
#include <osg/GraphicsContext>



namespace osgEarth {

// Without a display there is nothing to ask; OpenSceneGraph 3.6's own shader path needs
// GLSL 1.20, so that is assumed.
const float kAssumedGLSLVersion = 1.2f;

const Capabilities& Capabilities::get()
{
    static const Capabilities capabilities;
    return capabilities;
}

Capabilities::Capabilities() : _glslVersion(kAssumedGLSLVersion)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = 1;
    traits->height = 1;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (context && context->realize() && context->makeCurrent()) {
        // OpenSceneGraph's own reading of GL_SHADING_LANGUAGE_VERSION for this context.
        const osg::GLExtensions* gl = osg::GLExtensions::Get(context->getState()->getContextID(), true);
        _glslVersion = gl && gl->isGlslSupported ? gl->glslLanguageVersion : 0.0f;
        _queried = true;
        context->releaseContext();
    } else {
        OE_INFO << "[Capabilities] No OpenGL context to ask; assuming GLSL " << kAssumedGLSLVersion << std::endl;
    }
    if (context)
        context->close();
}

}  // namespace osgEarth

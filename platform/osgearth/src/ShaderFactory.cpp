/*
 * Turns the fixed-function lighting mode into a boolean shader uniform named oe_mode_GL_LIGHTING.
 * Every other mode yields null, so callers must check the result.
 */
#include <osgEarth/ShaderFactory>

#include <osg/GL>

namespace osgEarth {

osg::Uniform* ShaderFactory::createUniformForGLMode(osg::StateAttribute::GLMode mode,
                                                    osg::StateAttribute::GLModeValue value)
{
    if (mode != GL_LIGHTING)
        return nullptr;
    osg::Uniform* uniform = new osg::Uniform(osg::Uniform::BOOL, "oe_mode_GL_LIGHTING");
    uniform->set((value & osg::StateAttribute::ON) != 0);
    return uniform;
}

}  // namespace osgEarth

/*
 * Builds a post-render camera that draws a texture over the whole viewport at the far depth, so it
 * shows only where the scene left the depth buffer clear. The caller adds the returned camera to
 * the graph and owns it.
 */
#include "util/BackGroundImage.h"

#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>

namespace GeovelaUtil {

osg::Camera* createBackGroundImage(osg::Image* image)
{
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    // Clears nothing, so the scene's colour and depth stay for the depth test below.
    camera->setClearMask(0);
    // Culling off: the quad is drawn whatever the main view's frustum holds.
    camera->setCullingActive(false);
    camera->setAllowEventFocus(false);
    // Absolute reference frame: the parent's view and projection do not apply, so the quad always
    // fills the screen.
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setRenderOrder(osg::Camera::POST_RENDER, backgroundRenderOrderNum);
    // A 0..1 projection on both axes, matching the quad from (0,0) to (1,1).
    camera->setProjectionMatrix(osg::Matrix::ortho2D(0.0, 1.0, 0.0, 1.0));

    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
        osg::Vec3(0.0f, 0.0f, 0.0f), osg::Vec3(1.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 1.0f, 0.0f),
        0.0f, 0.0f, 1.0f, 1.0f);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
    // Edge texels stretch to the viewport's edges instead of fading into the border colour.
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    quad->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    camera->addChild(geode.get());

    osg::StateSet* state = camera->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Near and far both 1.0 put every quad fragment at depth 1.0; with LEQUAL it passes only where
    // the buffer still holds the cleared far value, which is 1.0 by OpenGL's default, and covered
    // pixels keep the scene.
    state->setAttributeAndModes(new osg::Depth(osg::Depth::LEQUAL, 1.0, 1.0, true), osg::StateAttribute::ON);
    // release hands out the camera with a count of zero without deleting it, so the caller must
    // hold it in a ref_ptr or add it to the graph.
    return camera.release();
}

}  // namespace GeovelaUtil

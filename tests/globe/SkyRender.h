#pragma once

// Draws small scenes of the sky's stages into a real window and reads pixels back.

#include "support/RenderWindow.h"
#include "support/ViewerWindow.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Program>
#include <osgViewer/Viewer>

#include <string>
#include <vector>

namespace skyvue::test::sky {

class SkyRender {
public:
    explicit SkyRender(int size = 32) : _window(size, size)
    {
        _ok = attachViewer(_viewer, _window);
        if (!_ok)
            return;
        osg::Camera* camera = _viewer.getCamera();
        camera->setClearColor(osg::Vec4(0, 0, 0, 1));
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setCullingMode(osg::CullSettings::NO_CULLING);
        _capture = FrameCapture::attach(_viewer);
        ortho(osg::Vec3d(0, 0, 10), osg::Vec3d(0, 0, -1), 1.0);
    }

    bool ok() const { return _ok; }
    int size() const { return _window.width(); }
    osgViewer::Viewer& viewer() { return _viewer; }

    // An orthographic camera at eye looking along dir, seeing +-halfWidth around its axis.
    void ortho(const osg::Vec3d& eye, const osg::Vec3d& dir, double halfWidth)
    {
        osg::Vec3d up = std::abs(dir.z()) > 0.9 ? osg::Vec3d(0, 1, 0) : osg::Vec3d(0, 0, 1);
        _viewer.getCamera()->setViewMatrixAsLookAt(eye, eye + dir, up);
        _viewer.getCamera()->setProjectionMatrixAsOrtho(-halfWidth, halfWidth, -halfWidth, halfWidth, 0.5,
                                                         1.0e8);
    }

    // Draws one frame of the scene; the capture then holds it.
    void draw(osg::Node* scene)
    {
        _viewer.setSceneData(scene);
        _viewer.frame();
    }

    osg::Vec4ub centre() const { return _capture->pixel(size() / 2, size() / 2); }
    const FrameCapture& capture() const { return *_capture; }

    // Whether the program linked in this window's context (after a frame that drew it).
    bool linked(const osg::Program* program)
    {
        osg::State* state = _viewer.getCamera()->getGraphicsContext()->getState();
        osg::Program::PerContextProgram* pcp = program->getPCP(*state);
        return pcp && pcp->isLinked();
    }

private:
    RenderWindow _window;
    osgViewer::Viewer _viewer;
    osg::ref_ptr<FrameCapture> _capture;
    bool _ok = false;
};

// A square of half-size h centred on centre, spanned by the unit vectors u and v, one colour,
// one normal for all corners.
inline osg::ref_ptr<osg::Geometry> square(const osg::Vec3d& centre, const osg::Vec3d& u, const osg::Vec3d& v,
                                          double h, const osg::Vec4& colour, const osg::Vec3& normal)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (const auto& corner : {osg::Vec2d(-1, -1), osg::Vec2d(1, -1), osg::Vec2d(1, 1), osg::Vec2d(-1, 1)})
        vertices->push_back(centre + u * (corner.x() * h) + v * (corner.y() * h));
    geometry->setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colour);
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(normal);
    geometry->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    return geometry;
}

inline osg::ref_ptr<osg::Program> makeProgram(const std::vector<std::string>& vertex,
                                              const std::vector<std::string>& fragment)
{
    osg::ref_ptr<osg::Program> program = new osg::Program;
    for (const auto& text : vertex)
        program->addShader(new osg::Shader(osg::Shader::VERTEX, text));
    for (const auto& text : fragment)
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, text));
    return program;
}

inline osg::ref_ptr<osg::Geode> geodeOf(osg::Drawable* drawable, osg::Program* program)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(drawable);
    if (program)
        geode->getOrCreateStateSet()->setAttributeAndModes(program);
    return geode;
}

inline float channel(unsigned char value) { return value / 255.0f; }

}  // namespace skyvue::test::sky

#pragma once

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/TexMat>
#include <osg/Transform>

#include <string>

namespace GeovelaUtil {

// Keeps its children centred on the eye: the sky sphere can never be reached or left.
class MoveEarthySkyWithEyePointTransform : public osg::Transform
{
public:
    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;

protected:
    ~MoveEarthySkyWithEyePointTransform() override;
};

// Turns the sky's cube map against the view rotation, so that it follows the view direction.
struct TexMatCallback : public osg::NodeCallback
{
    explicit TexMatCallback(osg::TexMat& texMat) : _texMat(texMat) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    osg::TexMat& _texMat;
};

// The six faces a sky box folder must hold, in cube-map face order (+x, -x, +y, -y, +z, -z).
extern const char* const skyBoxFaceFiles[6];

// Builds a sky box from folder, whose name must end in a separator ('/' or '\\') and which
// must hold all six faces: a cube-mapped sphere around the eye, drawn behind everything and
// left out of the near/far computation. On a folder name without its separator or a face
// that cannot be read, logs why and returns null (no sky box rather than a blank one).
osg::Node* createSkyBox(std::string folder);

}  // namespace GeovelaUtil

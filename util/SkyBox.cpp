/*
 * Builds a sky box. readCubeMap loads six face images into a cube-map texture. createSkyBox wraps
 * that texture in a sphere drawn first at far depth, centred on the eye by
 * MoveEarthySkyWithEyePointTransform and kept out of near/far fitting by SkyOutOfNearFar. TexGen
 * takes lookup directions from eye-space normals. TexMatCallback, run during cull on the ClearNode
 * at the top, rewrites the shared TexMat so those directions follow the view.
 */
#include "util/SkyBox.h"

#include "util/NetworkReadOptions.h"

#include <osg/ClearNode>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osg/TexEnv>
#include <osg/TexGen>
#include <osg/TextureCubeMap>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/CullVisitor>

#ifndef GL_TEXTURE_CUBE_MAP_SEAMLESS
#define GL_TEXTURE_CUBE_MAP_SEAMLESS 0x884F
#endif
#ifndef GL_DEPTH_CLAMP
#define GL_DEPTH_CLAMP 0x864F
#endif

namespace GeovelaUtil {

const char* const skyBoxFaceFiles[6] = {"posX.jpg", "negX.jpg", "posY.jpg", "negY.jpg", "posZ.jpg", "negZ.jpg"};

namespace {

constexpr float skyRadius = 30000.0f;

// The sky sphere surrounds the eye, so counting it in the near/far computation would push
// the near plane out and clip nearby geometry. It is left out; depth clamping keeps it from
// being clipped by a far plane fitted to the rest of the scene.
struct SkyOutOfNearFar : public osg::NodeCallback
{
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
        if (!cv) {
            traverse(node, nv);
            return;
        }
        // The caller's mode is saved and restored after the subtree, so only the sky is excluded
        // from near/far.
        const osg::CullSettings::ComputeNearFarMode mode = cv->getComputeNearFarMode();
        cv->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        traverse(node, nv);
        cv->setComputeNearFarMode(mode);
    }
};

// Returns a raw pointer from release() with no reference held; the caller must put it into a
// ref_ptr at once.
osg::TextureCubeMap* readCubeMap(const std::string& folder)
{
    static const osg::TextureCubeMap::Face faces[6] = {
        osg::TextureCubeMap::POSITIVE_X, osg::TextureCubeMap::NEGATIVE_X, osg::TextureCubeMap::POSITIVE_Y,
        osg::TextureCubeMap::NEGATIVE_Y, osg::TextureCubeMap::POSITIVE_Z, osg::TextureCubeMap::NEGATIVE_Z};

    OSG_NOTICE << "path " << folder << skyBoxFaceFiles[0] << std::endl;
    // Face names are appended directly to folder, so "sky" without a separator would become
    // "skyposX.jpg".
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) {
        OSG_WARN << "sky box folder \"" << folder << "\" does not end with a separator; no sky box" << std::endl;
        return nullptr;
    }
    osg::ref_ptr<osg::TextureCubeMap> cubeMap = new osg::TextureCubeMap;
    // A folder on a server is read with the settings' time-outs.
    const osg::ref_ptr<osgDB::Options> options = registryReadOptions();
    // faces[i] and skyBoxFaceFiles[i] share the index, so both tables must keep the same order.
    // The first unreadable face aborts the loop, and the partly filled cube map is freed with its
    // ref_ptr.
    for (int i = 0; i < 6; ++i) {
        const std::string file = folder + skyBoxFaceFiles[i];
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(file, options.get());
        if (!image) {
            OSG_WARN << "sky box face " << file << " cannot be read; no sky box" << std::endl;
            return nullptr;
        }
        cubeMap->setImage(faces[i], image.get());
    }
    cubeMap->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    cubeMap->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    return cubeMap.release();
}

}  // namespace

MoveEarthySkyWithEyePointTransform::~MoveEarthySkyWithEyePointTransform() = default;

bool MoveEarthySkyWithEyePointTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    // Other visitors leave the matrix unchanged. During cull, the eye position is applied first,
    // so the children's origin sits on the eye.
    if (auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv))
        matrix.preMultTranslate(cv->getEyeLocal());
    return true;
}

bool MoveEarthySkyWithEyePointTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    if (auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv))
        matrix.postMultTranslate(-cv->getEyeLocal());
    return true;
}

void TexMatCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv)) {
        // The cube map's faces stand upright in its own y-up frame; the scene is z-up.
        static const osg::Matrix upright = osg::Matrix::rotate(4.712389f, osg::Vec3(1.0f, 0.0f, 0.0f));
        // Only the rotation matters. Its inverse turns TexGen's eye-space directions back into
        // scene directions before the upright turn.
        const osg::Quat viewRotation = cv->getModelViewMatrix()->getRotate();
        _texMat.setMatrix(osg::Matrix::rotate(viewRotation.inverse()) * upright);
    }
    traverse(node, nv);
}

osg::Node* createSkyBox(std::string folder)
{
    osg::ref_ptr<osg::TextureCubeMap> cubeMap = readCubeMap(folder);
    if (!cubeMap)
        return nullptr;

    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    osg::ref_ptr<osg::TexMat> texMat = new osg::TexMat;
    state->setTextureAttributeAndModes(0, new osg::TexEnv(osg::TexEnv::REPLACE), osg::StateAttribute::ON);
    // NORMAL_MAP uses each vertex's eye-space normal as the cube-map coordinate.
    state->setTextureAttributeAndModes(0, new osg::TexGen(), osg::StateAttribute::ON);
    static_cast<osg::TexGen*>(state->getTextureAttribute(0, osg::StateAttribute::TEXGEN))
        ->setMode(osg::TexGen::NORMAL_MAP);
    // texMat is attached without modes. From here this state set holds the reference that keeps it
    // alive for TexMatCallback's plain reference.
    state->setTextureAttribute(0, texMat.get());
    state->setTextureAttributeAndModes(0, cubeMap.get(), osg::StateAttribute::ON);
    state->setMode(GL_TEXTURE_CUBE_MAP_SEAMLESS, osg::StateAttribute::ON);
    state->setMode(GL_DEPTH_CLAMP, osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    // ALWAYS with depth range 1..1 writes the sky at far depth, and bin -1 draws it first, so the
    // scene covers it.
    state->setAttributeAndModes(new osg::Depth(osg::Depth::ALWAYS, 1.0, 1.0, true), osg::StateAttribute::ON);
    state->setRenderBinDetails(-1, "RenderBin");

    osg::ref_ptr<osg::ShapeDrawable> sphere =
        new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(0.0f, 0.0f, 0.0f), skyRadius));
    // Culling is off down this chain because the bounds describe a sphere at the origin, not one
    // around the eye.
    sphere->setCullingActive(false);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setCullingActive(false);
    geode->setStateSet(state.get());
    geode->addDrawable(sphere.get());
    geode->setCullCallback(new SkyOutOfNearFar);

    osg::ref_ptr<MoveEarthySkyWithEyePointTransform> transform = new MoveEarthySkyWithEyePointTransform;
    transform->setCullingActive(false);
    transform->addChild(geode.get());

    osg::ref_ptr<osg::ClearNode> clearNode = new osg::ClearNode;
    clearNode->setCullCallback(new TexMatCallback(*texMat));
    clearNode->addChild(transform.get());
    return clearNode.release();
}

}  // namespace GeovelaUtil

/*
 * Builds and drives a sky for a geocentric map. The constructor makes a directional sun light,
 * then, unless the spatial reference is projected, puts the scattering uniforms on the node's own
 * state set and builds four parts under a cull container: atmosphere shell, sun disc, moon and
 * stars, each in a nested camera with its own render bin. _ellipsoid is set only after every part
 * exists, and onSetDateTime returns while it is null, so date changes during building or on a
 * projected map touch nothing. Date and time changes move the sun, moon and star transforms.
 * traverse culls the container, which is not a child, with projection clamping switched off, then
 * traverses the node's own children.
 */
#include "globe_drivers/sky_simple/SimpleSkyNode.h"

#include "globe_drivers/sky_simple/SkyMeshes.h"
#include "globe_drivers/sky_simple/SkyShaders.h"
#include "util/NetworkReadOptions.h"

#include <osgEarth/Capabilities>
#include <osgEarth/Notify>
#include <osgEarth/ShaderFactory>
#include <osgEarth/VirtualProgram>

#include <osg/Billboard>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/PointSprite>
#include <osg/Program>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/CullVisitor>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Prefix for this file's log lines.
#define LC "[SimpleSkyNode] "

namespace osgEarth { namespace Drivers { namespace SimpleSky {

namespace {

// Render bins ahead of the scene's default bin, drawn stars first, the atmosphere last.
const int kStarsBin = -100003;
const int kSunBin = -100002;
const int kMoonBin = -100001;
const int kAtmosphereBin = -100000;

// Moon radii in metres; the equatorial one is also the shell radius, so the moon mesh lies at
// height zero on its ellipsoid.
const double kMoonRadiusEquator = 1738140.0;
const double kMoonRadiusPolar = 1735970.0;
// Found through osgDB's file search; when it cannot be read the moon is hidden in makeMoon.
const char* const kMoonImage = "moon_1024x512.jpg";

// Rayleigh and Mie constants, the sun's brightness and the wavelengths (micrometres) of red,
// green and blue light.
const float kKr = 0.0025f, kKm = 0.0015f, kESun = 15.0f;
// Sent to the shaders as atmos_g together with its square atmos_g2.
const float kMieG = -0.095f;
const float kWavelengths[3] = {0.650f, 0.570f, 0.475f};
// Sent as atmos_fScaleDepth and also divides atmos_fScale to give atmos_fScaleOverScaleDepth.
const float kScaleDepth = 0.25f;
// Sent twice, as the int atmos_nSamples and the float atmos_fSamples.
const int kSamples = 2;

// The depth test always passes and the depth buffer is never written, so sky parts neither hide
// nor are hidden by depth and their order comes from the bins alone; a new attribute is made on
// each call.
osg::Depth* alwaysWithoutWrites() { return new osg::Depth(osg::Depth::ALWAYS, 0.0, 1.0, false); }

}  // namespace

SimpleSkyNode::SimpleSkyNode(const SpatialReference* srs, const SimpleSkyOptions& options)
    : Util::SkyNode(options), _options(options)
{
    initialize(srs);
}

SimpleSkyNode::~SimpleSkyNode() = default;

void SimpleSkyNode::initialize(const SpatialReference* srs)
{
    // Light number 0 for now; attach sets the number each view uses.
    _sunLight = new osg::Light(0);
    _sunLight->setAmbient(osg::Vec4(0.03f, 0.03f, 0.03f, 1.0f));
    _sunLight->setDiffuse(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    _sunLight->setSpecular(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    // w = 0 makes the light directional; (0,0,1) is its direction until a date and time place the
    // sun.
    _sunLight->setPosition(osg::Vec4(0.0f, 0.0f, 1.0f, 0.0f));
    // A set ambient option replaces the 0.03 grey and is clamped to 0..1, e.g. 1.4 gives full
    // white ambient.
    if (_options.ambient().isSet()) {
        const float a = osg::clampBetween(_options.ambient().get(), 0.0f, 1.0f);
        _sunLight->setAmbient(osg::Vec4(a, a, a, 1.0f));
    }

    // A null srs passes; only a non-geographic one stops here, leaving the light but no parts,
    // uniforms or ellipsoid, so traverse and the on-set callbacks find nothing to move.
    if (srs && !srs->isGeographic()) {
        OE_WARN << LC << "Sorry, SimpleSky only supports geocentric maps." << std::endl;
        return;
    }

    _cullContainer = new osg::Group;

    osg::StateSet* stateSet = getOrCreateStateSet();
    // Starts at +Y; setSunPosition overwrites it with the unit sun direction.
    _lightDirUniform = new osg::Uniform("atmos_v3LightDir", osg::Vec3(0.0f, 1.0f, 0.0f));
    stateSet->addUniform(_lightDirUniform.get());
    // The uniform form of the GL_LIGHTING mode, switched on for everything below the node.
    stateSet->addUniform(ShaderFactory::createUniformForGLMode(GL_LIGHTING, osg::StateAttribute::ON));

    // With no srs, or one without an ellipsoid, a default-constructed OSG ellipsoid model (WGS84)
    // is used.
    osg::ref_ptr<const osg::EllipsoidModel> ellipsoid =
        srs && srs->getEllipsoid() ? srs->getEllipsoid() : new osg::EllipsoidModel;
    // Sizes come from the smaller axis: for WGS84 the polar 6,356,752 m gives an outer radius of
    // about 6,515,671 m and a sun distance of about 7.6e10 m.
    _innerRadius = static_cast<float>(std::min(ellipsoid->getRadiusPolar(), ellipsoid->getRadiusEquator()));
    _outerRadius = _innerRadius * 1.025f;
    _sunDistance = _innerRadius * 12000.0f;

    // Order matters: every make function reads the radii, makeSun reads the light's position, and
    // all add to _cullContainer made above.
    makeSceneLighting();
    makeAtmosphere(ellipsoid.get());
    makeSun();
    makeMoon();
    makeStars();

    // Set last: it is the sign that the sky has its parts.
    _ellipsoid = ellipsoid;
    // Places the sun, moon and stars for the current date and time now that every part exists.
    onSetDateTime();
}

void SimpleSkyNode::makeSceneLighting()
{
    osg::StateSet* stateSet = getOrCreateStateSet();
    VirtualProgram* vp = VirtualProgram::getOrCreate(stateSet);
    vp->setName("SimpleSky Scene Lighting");
    // The scattering functions go on the node's own state set, so they light the scene below the
    // sky; otherwise a Phong effect is attached without its own lighting uniform, as initialize
    // has already added one.
    if (_options.atmosphericLighting().get()) {
        vp->setFunction("atmos_vertex_main", Ground_Scattering_Vertex, ShaderComp::LOCATION_VERTEX_VIEW, 1.0f);
        vp->setFunction("atmos_fragment_main", Ground_Scattering_Fragment, ShaderComp::LOCATION_FRAGMENT_LIGHTING,
                        1.0f);
    } else {
        _phongEffect = new PhongLightingEffect;
        _phongEffect->setCreateLightingUniform(false);
        _phongEffect->attach(stateSet);
    }

    // One over the atmosphere's thickness: for WGS84, 1 / (0.025 × 6,356,752) ≈ 1/158,919 per
    // metre.
    const float scale = 1.0f / (_outerRadius - _innerRadius);
    osg::Vec3 invWavelength;
    // Rayleigh scattering goes with 1/λ⁴: red 0.650 gives about 5.6, green 0.570 about 9.5 and
    // blue 0.475 about 19.6.
    for (int i = 0; i < 3; ++i)
        invWavelength[i] = 1.0f / std::pow(kWavelengths[i], 4.0f);
    const float fourPi = 4.0f * osg::PIf;
    stateSet->addUniform(new osg::Uniform("atmos_v3InvWavelength", invWavelength));
    stateSet->addUniform(new osg::Uniform("atmos_fInnerRadius", _innerRadius));
    stateSet->addUniform(new osg::Uniform("atmos_fInnerRadius2", _innerRadius * _innerRadius));
    stateSet->addUniform(new osg::Uniform("atmos_fOuterRadius", _outerRadius));
    stateSet->addUniform(new osg::Uniform("atmos_fOuterRadius2", _outerRadius * _outerRadius));
    // Products are folded here once: Kr·ESun = 0.0375, Km·ESun = 0.0225, Kr·4π ≈ 0.0314, Km·4π ≈
    // 0.0188.
    stateSet->addUniform(new osg::Uniform("atmos_fKrESun", kKr * kESun));
    stateSet->addUniform(new osg::Uniform("atmos_fKmESun", kKm * kESun));
    stateSet->addUniform(new osg::Uniform("atmos_fKr4PI", kKr * fourPi));
    stateSet->addUniform(new osg::Uniform("atmos_fKm4PI", kKm * fourPi));
    stateSet->addUniform(new osg::Uniform("atmos_fScale", scale));
    stateSet->addUniform(new osg::Uniform("atmos_fScaleDepth", kScaleDepth));
    stateSet->addUniform(new osg::Uniform("atmos_fScaleOverScaleDepth", scale / kScaleDepth));
    stateSet->addUniform(new osg::Uniform("atmos_g", kMieG));
    stateSet->addUniform(new osg::Uniform("atmos_g2", kMieG * kMieG));
    stateSet->addUniform(new osg::Uniform("atmos_nSamples", kSamples));
    stateSet->addUniform(new osg::Uniform("atmos_fSamples", float(kSamples)));
    stateSet->addUniform(new osg::Uniform("atmos_fWeather", 1.0f));
    // The exposure option, 3 unless the configuration sets it.
    stateSet->addUniform(new osg::Uniform("atmos_exposure", _options.exposure().get()));
}

// Wraps a sky part in a camera nested in the parent's render stage, drawn in the given bin, with
// near and far worked out from the bounding volumes of its own subtree; the caller stores or adds
// the returned camera, which takes its reference.
osg::Camera* SimpleSkyNode::makeSkyCamera(int bin, osg::Node* child)
{
    osg::Camera* camera = new osg::Camera;
    camera->getOrCreateStateSet()->setRenderBinDetails(bin, "RenderBin");
    camera->setRenderOrder(osg::Camera::NESTED_RENDER, 0);
    camera->setComputeNearFarMode(osg::CullSettings::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    camera->addChild(child);
    return camera;
}

void SimpleSkyNode::makeAtmosphere(const osg::EllipsoidModel* ellipsoid)
{
    // The shell at the outer radius, with no texture coordinates or normals.
    osg::ref_ptr<osg::Geometry> mesh = makeEllipsoidGeometry(ellipsoid, _outerRadius, false);
    osg::StateSet* state = mesh->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);
    state->setAttributeAndModes(alwaysWithoutWrites(), osg::StateAttribute::ON);
    // Additive blending: drawn last of the sky parts, the atmosphere's glow is added over the
    // stars, sun and moon.
    state->setAttributeAndModes(new osg::BlendFunc(GL_ONE, GL_ONE), osg::StateAttribute::ON);
    // Without GLSL the shell keeps only the fixed-function state above.
    if (Capabilities::get().supportsGLSL()) {
        VirtualProgram* vp = VirtualProgram::getOrCreate(state);
        vp->setName("SimpleSky Atmosphere");
        // Shaders are not inherited, so the scene's scattering functions from makeSceneLighting,
        // which use the same function names, do not reach the shell.
        vp->setInheritShaders(false);
        vp->setFunction("atmos_vertex_main", Atmosphere_Vertex, ShaderComp::LOCATION_VERTEX_VIEW, 1.0f);
        vp->setFunction("atmos_fragment_main", Atmosphere_Fragment, ShaderComp::LOCATION_FRAGMENT_LIGHTING, 1.0f);
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(mesh.get());
    _atmosphereCamera = makeSkyCamera(kAtmosphereBin, geode.get());
    _cullContainer->addChild(_atmosphereCamera.get());
}

void SimpleSkyNode::makeSun()
{
    osg::ref_ptr<osg::Billboard> billboard = new osg::Billboard;
    // POINT_ROT_EYE keeps the disc turned to face the eye.
    billboard->setMode(osg::Billboard::POINT_ROT_EYE);
    billboard->setNormal(osg::Vec3(0.0f, 0.0f, 1.0f));
    // The disc radius is 8000 × the inner radius, about 5.1e10 m for WGS84, seen from the sun
    // distance of 12000 × the inner radius.
    billboard->addDrawable(makeDiscGeometry(_innerRadius * 100.0f * 80.0f));
    osg::StateSet* state = billboard->getOrCreateStateSet();
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
    state->addUniform(new osg::Uniform("atmos_sunAlpha", 1.0f));
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setAttributeAndModes(alwaysWithoutWrites(), osg::StateAttribute::ON);
    if (Capabilities::get().supportsGLSL()) {
        osg::ref_ptr<osg::Program> program = new osg::Program;
        program->setName("SimpleSky Sun");
        program->addShader(new osg::Shader(osg::Shader::VERTEX, Sun_Vertex));
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, Sun_Fragment));
        state->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
    }
    _sunCamera = makeSkyCamera(kSunBin, billboard.get());
    _sunXform = new osg::MatrixTransform;
    // Starts along the light's direction, (0,0,1) times the sun distance, until setSunPosition
    // moves it.
    const osg::Vec4 p = _sunLight->getPosition();
    _sunXform->setMatrix(osg::Matrix::translate(osg::Vec3d(p.x(), p.y(), p.z()) * _sunDistance));
    _sunXform->addChild(_sunCamera.get());
    _cullContainer->addChild(_sunXform.get());
}

void SimpleSkyNode::makeMoon()
{
    osg::ref_ptr<osg::EllipsoidModel> moonEllipsoid = new osg::EllipsoidModel(kMoonRadiusEquator, kMoonRadiusPolar);
    // The radius equals the equatorial radius, so the mesh lies on the moon's ellipsoid, with
    // texture coordinates and normals for lighting.
    osg::ref_ptr<osg::Geometry> mesh = makeEllipsoidGeometry(moonEllipsoid.get(), kMoonRadiusEquator, true);
    osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
    white->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    mesh->setColorArray(white.get(), osg::Array::BIND_OVERALL);

    // A null image leaves the mesh untextured, and the moon is hidden further down.
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(kMoonImage, GeovelaUtil::registryReadOptions().get());
    if (image) {
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
        texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
        texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
        // PROTECTED keeps state set higher up from replacing the moon's texture.
        mesh->getOrCreateStateSet()->setTextureAttributeAndModes(
            0, texture.get(), osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
    }

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(mesh.get());
    osg::StateSet* state = geode->getOrCreateStateSet();
    // Fixed-function drawing, whatever program is in force above.
    state->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
    state->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    // The shell mesh winds its triangles to face inwards (as the atmosphere wants): culling its
    // front faces keeps the moon's near side, the one seen from the earth.
    state->setAttributeAndModes(new osg::CullFace(osg::CullFace::FRONT), osg::StateAttribute::ON);
    state->setRenderBinDetails(kMoonBin, "RenderBin");
    state->setAttributeAndModes(alwaysWithoutWrites(), osg::StateAttribute::ON);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);

    _moonCamera = makeSkyCamera(kMoonBin, geode.get());
    _moonXform = new osg::MatrixTransform;
    // Placed for the current date at build time; onSetDateTime moves it afterwards.
    _moonXform->setMatrix(osg::Matrix::translate(getEphemeris()->getMoonPositionECEF(getDateTime())));
    _moonXform->addChild(_moonCamera.get());
    _cullContainer->addChild(_moonXform.get());

    // Done after the transform exists and is added, because onSetMoonVisible only masks _moonXform
    // when it is set.
    if (!image) {
        OE_INFO << LC << "Couldn't load moon texture, add osgEarth's data directory your OSG_FILE_PATH" << std::endl;
        setMoonVisible(false);
    }
}

void SimpleSkyNode::makeStars()
{
    // The minimum magnitude filters stars read from a star file as well as the built-in catalogue.
    _minStarMagnitude = static_cast<float>(minStarMagnitudeFrom(std::getenv("OSGEARTH_MIN_STAR_MAGNITUDE")));
    // The star sphere's radius is 20000 × the sun distance (or × the outer radius if that is
    // zero), about 1.5e15 m for WGS84.
    _starRadius = 20000.0f * (_sunDistance > 0.0f ? _sunDistance : _outerRadius);

    std::vector<StarRecord> stars;
    // A failed read of the star file only warns; whenever stars is still empty afterwards, the
    // built-in catalogue is parsed instead.
    if (_options.starFile().isSet() && !readStarFile(_options.starFile().get(), _minStarMagnitude, stars)) {
        OE_WARN << LC << "Unable to use star field defined in \"" << _options.starFile().get()
                << "\", using default star data instead." << std::endl;
    }
    if (stars.empty())
        stars = parseStarCatalogue(builtInStarCatalogue(), _minStarMagnitude);

    _starsCamera = makeSkyCamera(kStarsBin, buildStarGeometry(stars));
    _starsXform = new osg::MatrixTransform;
    _starsXform->addChild(_starsCamera.get());
    _cullContainer->addChild(_starsXform.get());
}

osg::Node* SimpleSkyNode::buildStarGeometry(const std::vector<StarRecord>& stars)
{
    // The magnitude range of this set, or 0..0 when it is empty; starBrightness maps each star's
    // magnitude against it.
    double minMag = 0.0, maxMag = 0.0;
    if (!stars.empty()) {
        const auto range = std::minmax_element(stars.begin(), stars.end(), [](const StarRecord& a, const StarRecord& b) {
            return a.magnitude < b.magnitude;
        });
        minMag = range.first->magnitude;
        maxMag = range.second->magnitude;
    }
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    vertices->reserve(stars.size());
    colours->reserve(stars.size());
    for (const StarRecord& star : stars) {
        // Each star sits on the star sphere at its right ascension and declination.
        vertices->push_back(osg::Vec3(getEphemeris()->getECEFfromRADecl(star.ra, star.decl, _starRadius)));
        const float c = starBrightness(star.magnitude, minMag, maxMag);
        colours->push_back(osg::Vec4(c, c, c, 1.0f));
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setUseVertexBufferObjects(true);
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    // One point per star.
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices->size())));

    osg::StateSet* state = geometry->getOrCreateStateSet();
    const Capabilities& caps = Capabilities::get();
    if (caps.supportsGLSL()) {
        // Point sprites with their size set by the program; GLSL versions below 1.2 get the 110
        // shader variants.
        state->setTextureAttributeAndModes(0, new osg::PointSprite, osg::StateAttribute::ON);
        state->setMode(GL_VERTEX_PROGRAM_POINT_SIZE, osg::StateAttribute::ON);
        const bool old = caps.getGLSLVersion() < 1.2f;
        osg::ref_ptr<osg::Program> program = new osg::Program;
        program->setName("SimpleSky Stars");
        program->addShader(new osg::Shader(osg::Shader::VERTEX, old ? Stars_Vertex_110 : Stars_Vertex_120));
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, old ? Stars_Fragment_110 : Stars_Fragment_120));
        state->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
    }
    state->setRenderBinDetails(kStarsBin, "RenderBin");
    state->setAttributeAndModes(alwaysWithoutWrites(), osg::StateAttribute::ON);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);

    // The caller takes the reference to this geode, as makeStars does by handing it to
    // makeSkyCamera.
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// Hands the sun light to the view as a sky light with the given number, clears the view to black,
// then places the sky for the current time; a null view does nothing.
void SimpleSkyNode::attach(osg::View* view, int lightNum)
{
    if (!view || !_sunLight)
        return;
    _sunLight->setLightNum(lightNum);
    view->setLight(_sunLight.get());
    view->setLightingMode(osg::View::SKY_LIGHT);
    view->getCamera()->setClearColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    onSetDateTime();
}

void SimpleSkyNode::onSetEphemeris() { onSetDateTime(); }

void SimpleSkyNode::onSetDateTime()
{
    // Null until initialize has built every part, so this returns early during building and on
    // projected maps.
    if (!_ellipsoid)
        return;
    const DateTime& dateTime = getDateTime();
    osg::Vec3d sun = getEphemeris()->getSunPositionECEF(dateTime);
    const osg::Vec3d moon = getEphemeris()->getMoonPositionECEF(dateTime);
    // Only the direction counts; it is normalized unless it is zero.
    if (sun.length() > 0.0)
        sun.normalize();
    setSunPosition(sun);
    _moonXform->setMatrix(osg::Matrix::translate(moon));
    // The stars turn about Z with the hour, by π − 2πf where f = hours/24: +π at 0 h, 0 at 12 h,
    // −π/2 at 18 h.
    const double f = dateTime.hours() / 24.0;
    _starsXform->setMatrix(osg::Matrix::rotate(-(f * 2.0 * osg::PI - osg::PI), 0.0, 0.0, 1.0));
}

void SimpleSkyNode::setSunPosition(const osg::Vec3d& direction)
{
    // w = 0 keeps the light directional.
    _sunLight->setPosition(osg::Vec4(osg::Vec3(direction), 0.0f));
    // A zero direction has no unit vector: the uniform keeps its last one.
    if (direction.length() > 0.0) {
        osg::Vec3d unit = direction;
        unit.normalize();
        _lightDirUniform->set(osg::Vec3(unit));
    }
    // The disc is placed along the direction at the sun distance; a zero direction puts it at the
    // origin.
    _sunXform->setMatrix(osg::Matrix::translate(direction * _sunDistance));
}

void SimpleSkyNode::onSetMoonVisible()
{
    // All mask bits on or off; the null test covers calls before building or on a projected map.
    if (_moonXform)
        _moonXform->setNodeMask(getMoonVisible() ? ~0u : 0u);
}

void SimpleSkyNode::onSetStarsVisible()
{
    if (_starsXform)
        _starsXform->setNodeMask(getStarsVisible() ? ~0u : 0u);
}

void SimpleSkyNode::onSetSunVisible()
{
    if (_sunXform)
        _sunXform->setNodeMask(getSunVisible() ? ~0u : 0u);
}

// An empty bound keeps the sky parts, which reach far past the scene, out of the node's bounding
// sphere.
osg::BoundingSphere SimpleSkyNode::computeBound() const { return osg::BoundingSphere(); }

void SimpleSkyNode::traverse(osg::NodeVisitor& nv)
{
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR && _cullContainer) {
        if (osgUtil::CullVisitor* cv = nv.asCullVisitor()) {
            // The sky parts stand far beyond the scene: they must not widen the main camera's
            // near and far planes.
            osg::ref_ptr<osg::CullSettings::ClampProjectionMatrixCallback> clamp =
                cv->getClampProjectionMatrixCallback();
            cv->setClampProjectionMatrixCallback(nullptr);
            // The container is not a child, so only this cull pass reaches the sky parts; other
            // visitors never see them.
            _cullContainer->accept(nv);
            // The saved callback is restored, so the rest of the scene is clamped as before.
            cv->setClampProjectionMatrixCallback(clamp.get());
        }
    }
    // The node's own children are traversed after the sky.
    Util::SkyNode::traverse(nv);
}

}}}  // namespace osgEarth::Drivers::SimpleSky
